// The request reader on its own: framing, limits reported the moment they are passed, bytes of
// the next request left in place, and the same result however the bytes are split.
#include <gtest/gtest.h>

#include <string>

#include "service/RequestReader.h"

namespace service {
namespace {

// The tests count on these values: a body of 101 bytes, a fifth header or a head of 300 bytes is
// just enough to pass a limit. Changing one means recounting the cases below.
RequestLimits Small() {
  RequestLimits l;
  l.max_head = 256;
  l.max_headers = 4;
  l.max_body = 100;
  return l;
}

// `rest` is what Consume left in the input string, so it shows where the reader stopped. `status`
// is compared only in the cases that end in Error.
struct Outcome {
  RequestReader::State state;
  int status = 0;
  std::string body;
  std::string rest;
};

// Feeds `bytes` in pieces of `step` bytes (0: all at once).
Outcome Read(const std::string& bytes, size_t step = 0, RequestLimits limits = Small()) {
  // One reader and one growing input serve the whole run. Consume takes what it has used off the
  // front of `input`, so each new piece is appended behind the bytes still waiting.
  RequestReader r(limits);
  std::string input;
  size_t pos = 0;
  RequestReader::State st = RequestReader::State::Head;
  // The body runs before the test, so even empty input reaches Consume once. Done and Error both
  // end the loop, and later pieces are then never fed.
  do {
    // The last piece may be short: 10 bytes in steps of 7 arrive as 7 and then 3.
    size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size() - pos);
    input.append(bytes, pos, n);
    pos += n;
    st = r.Consume(input);
  } while (pos < bytes.size() && st != RequestReader::State::Done && st != RequestReader::State::Error);
  return {st, r.ErrorStatus(), r.request().body, input};
}

// Chunk sizes are hexadecimal, so "A" announces ten bytes. In the chunked case 5 and 1 bytes join
// to "hello!", while the extension after the semicolon and the trailer line leave no trace in the
// body.
TEST(RequestReaderTest, FramingsGiveTheSameBodyHoweverTheBytesArrive) {
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string body;
  } cases[] = {
      {"no body", "POST /a HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {"zero length", "POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ""},
      {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n",
       "hello!"},
      {"chunked with trailer", "POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       "0123456789"},
      {"bare line feeds", "POST /a HTTP/1.1\nContent-Length: 2\n\nok", "ok"},
      {"blank lines first", "\r\n\r\nPOST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", "ok"},
  };
  for (const auto& tc : cases) {
    // Steps of 1 and 2 split every CRLF or size line somewhere, and 7 makes pieces that straddle
    // head, body and the next request.
    for (size_t step : {0, 1, 2, 7}) {
      Outcome o = Read(tc.bytes + next, step);
      EXPECT_EQ(o.state, RequestReader::State::Done) << tc.name << " step " << step;
      EXPECT_EQ(o.body, tc.body) << tc.name << " step " << step;
      // Fed byte by byte, the next request's bytes are not yet all in; otherwise they stay whole.
      if (step == 0) {
        EXPECT_EQ(o.rest, next) << tc.name;
      }
    }
  }
}

// The chunk sizes are hexadecimal: 65 is 101 bytes, one over the limit, and 32 plus 33 is 50 + 51
// = 101. The oversized bodies themselves are never sent, so the 413 has to come from the announced
// length alone. Likewise the 300-byte head has no line end, so the reader cannot wait for one
// before answering 431.
TEST(RequestReaderTest, LimitsAndMalformedRequestsAreReportedAtOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"declared body too large", "POST /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
      {"chunk too large", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n", 413},
      {"chunks add up too large",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + std::string(50, 'a') + "\r\n33\r\n", 413},
      {"head too large", "GET /" + std::string(300, 'a'), 431},
      {"too many headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\n\r\n", 431},
      {"both framings", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"conflicting lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"signed length", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"other encoding", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"bad chunk size", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"bad chunk end", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nA: 1\r\n  more\r\n\r\n", 400},
      {"control character", "GET / HTTP/1.1\r\nA: x\x01y\r\n\r\n", 400},
      {"relative target", "GET x HTTP/1.1\r\n\r\n", 400},
      {"old version", "GET / HTTP/0.9\r\n\r\n", 505},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400},
  };
  for (const auto& tc : cases) {
    Outcome o = Read(tc.bytes);
    EXPECT_EQ(o.state, RequestReader::State::Error) << tc.name;
    EXPECT_EQ(o.status, tc.status) << tc.name;
  }
  // A chunked body over the limit is refused before the rest of it is read.
  RequestReader r(Small());
  // Each 40 is 64 bytes. The first chunk fits in 100, but the second would make 128, so its size
  // line is what fails.
  std::string input = "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') +
                      "\r\n40\r\n" + std::string(1000, 'b');
  EXPECT_EQ(r.Consume(input), RequestReader::State::Error);
  EXPECT_LE(r.request().body.size(), 100u);
}

// The path is decoded and loses its query, so %20 becomes a space and %2F a slash, while the
// target keeps the raw text. HTTP/1.0 closes by default, and here only the Connection header keeps
// it open.
TEST(RequestReaderTest, HeadFieldsAndKeepAlive) {
  RequestReader r(Small());
  std::string input = "GET /assets/a%20b%2Fc?x=%41 HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_EQ(r.Consume(input), RequestReader::State::Done);
  EXPECT_EQ(r.request().method, "GET");
  EXPECT_EQ(r.request().path, "/assets/a b/c");
  EXPECT_EQ(r.request().target, "/assets/a%20b%2Fc?x=%41");
  // The lookup ignores case: the request spelled it "Connection".
  EXPECT_EQ(r.request().Header("connection"), "keep-alive");
  EXPECT_TRUE(r.KeepAlive());
  EXPECT_TRUE(r.ExpectsContinue());
  struct Case {
    std::string head;
    bool keep_alive;
  } cases[] = {{"GET / HTTP/1.1\r\n\r\n", true},
               {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
               {"GET / HTTP/1.0\r\n\r\n", false}};
  for (const auto& tc : cases) {
    // The reader is still at Done from the request before; Reset readies it for a new one, as on a
    // kept-alive connection.
    r.Reset();
    // Consume changes its argument, so it gets a copy of the const case.
    std::string in = tc.head;
    ASSERT_EQ(r.Consume(in), RequestReader::State::Done) << tc.head;
    EXPECT_EQ(r.KeepAlive(), tc.keep_alive) << tc.head;
  }
  EXPECT_EQ(RequestReader::PercentDecode("%zz%4"), "%zz%4") << "broken escapes stay as they are";
}

// Bodies of all connections share one budget: what does not fit is refused (503) as its length
// or its chunk is announced, before its bytes are taken, and a request gives its part back
// when it goes.
TEST(RequestReaderTest, BodiesShareOneBudget) {
  // Declared before the readers, so it is destroyed after them; they hold a pointer to it through
  // their limits.
  BodyBudget budget(60);
  RequestLimits limits = Small();
  limits.budget = &budget;
  RequestReader first(limits), second(limits), third(limits);
  std::string a = "POST /a HTTP/1.1\r\nContent-Length: 40\r\n\r\n";
  // Only the head was sent, so the reader waits in Body with none of its 40 bytes received.
  EXPECT_EQ(first.Consume(a), RequestReader::State::Body);
  EXPECT_EQ(budget.InUse(), 40) << "the declared length is taken when the head is read";
  // 40 + 21 = 61, one byte over the budget, though 21 alone is well within max_body.
  std::string b = "POST /b HTTP/1.1\r\nContent-Length: 21\r\n\r\n" + std::string(21, 'b');
  EXPECT_EQ(second.Consume(b), RequestReader::State::Error);
  EXPECT_EQ(second.ErrorStatus(), 503);
  // The refused body is still unread in the input, so the connection cannot go on to another
  // request.
  EXPECT_FALSE(second.KeepAlive());
  EXPECT_TRUE(second.request().body.empty()) << "refused before the body was read";
  // Hexadecimal 14 is 20 bytes, which fills the budget exactly at 60; the one-byte chunk after it
  // is then refused.
  std::string c = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + std::string(20, 'c') + "\r\n1\r\n";
  EXPECT_EQ(third.Consume(c), RequestReader::State::Error) << "the second chunk does not fit";
  EXPECT_EQ(third.ErrorStatus(), 503);
  // The failed third reader still holds its 20 until Reset, and the second holds nothing.
  EXPECT_EQ(budget.InUse(), 60);
  third.Reset();
  EXPECT_EQ(budget.InUse(), 40);
  {
    // The share of 40 moves along with the request, so resetting the reader frees nothing; it
    // comes back when `done` leaves this block.
    HttpRequest done = std::move(first.request());
    first.Reset();
    EXPECT_EQ(budget.InUse(), 40) << "the request keeps its part while it is held";
  }
  EXPECT_EQ(budget.InUse(), 0);
  // The same bytes that were refused with 503 above now pass, which shows that the returned budget
  // can be used again.
  std::string again = "POST /b HTTP/1.1\r\nContent-Length: 21\r\n\r\n" + std::string(21, 'b');
  RequestReader fourth(limits);
  EXPECT_EQ(fourth.Consume(again), RequestReader::State::Done);
}

}  // namespace
}  // namespace service
