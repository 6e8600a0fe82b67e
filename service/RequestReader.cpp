/*
 * Reads a request as a state machine over a buffer that the caller keeps filling. Consume finds
 * the end of the head, has ParseHead check it and choose the body's framing, then moves body bytes
 * into the request until it is done. What is incomplete stays in the buffer or in the reader's
 * counters, so a call can stop at any byte and the next one goes on from there. A failure is final
 * until Reset.
 */
#include "service/RequestReader.h"

#include <algorithm>
#include <cctype>

namespace service {

namespace {

constexpr size_t kMaxChunkLine = 1024;
// Bounds the sum of the trailer lines, not each line.
constexpr size_t kMaxTrailer = 8 * 1024;

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which bytes above 0x7f can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t LineEnd(const std::string& s, size_t from) { return s.find('\n', from); }

// Drops one carriage return before the line feed, so both line endings read alike. The end > start
// test keeps an empty line from looking at the byte before it.
std::string LineAt(const std::string& s, size_t start, size_t nl) {
  size_t end = nl;
  if (end > start && s[end - 1] == '\r') --end;
  return s.substr(start, end - start);
}

}  // namespace

std::string HttpRequest::Header(const std::string& name, size_t index) const {
  std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    // The index goes down only on a name match, since && skips it otherwise; index 1 thus gives
    // the second header of that name. An absent header and an empty one both read as empty, and
    // HeaderCount tells them apart.
    if (Lower(k) == want && index-- == 0) return v;
  }
  return {};
}

size_t HttpRequest::HeaderCount(const std::string& name) const {
  std::string want = Lower(name);
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return Lower(h.first) == want; }));
}

void HttpResponse::SetHeader(const std::string& name, const std::string& value) {
  std::string want = Lower(name);
  for (auto& h : headers) {
    if (Lower(h.first) == want) {
      // The first header of that name keeps its place and spelling; only its value changes.
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// Decodes in a single pass: "%41" gives 4 * 16 + 1 = 65, "A", while "%2541" gives "%41" and is not
// decoded again. A broken escape such as "%zz" or a final "%4" is kept as it stands, and so is
// "+".
std::string RequestReader::PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Leaves the limits alone, and the caller's buffer too, where the next request may already have
// begun. Replacing the request also lets go of its body share.
void RequestReader::Reset() {
  state_ = State::Head;
  request_ = HttpRequest{};
  scanned_ = 0;
  framing_ = Framing::None;
  remaining_ = 0;
  chunk_step_ = ChunkStep::Size;
  trailer_bytes_ = 0;
  expects_continue_ = false;
  keep_alive_ = true;
  error_status_ = 0;
  error_text_.clear();
}

bool RequestReader::Hold(uint64_t bytes) {
  if (!limits_.budget || bytes == 0) return true;
  // Made at the first body bytes and kept in the request, so RequestBody later draws on the same
  // share for the parsed values.
  if (!request_.body_share) request_.body_share = std::make_shared<BodyShare>(*limits_.budget);
  return request_.body_share->Grow(static_cast<int64_t>(bytes));
}

RequestReader::State RequestReader::Fail(int status, std::string text) {
  error_status_ = status;
  error_text_ = std::move(text);
  // After an error the position in the byte stream can't be relied on, so the connection is not
  // reused.
  keep_alive_ = false;
  return state_ = State::Error;
}

RequestReader::State RequestReader::Consume(std::string& input) {
  if (state_ == State::Head) {
    // Blank lines before a request line are allowed and skipped.
    while (true) {
      if (input.rfind("\r\n", 0) == 0) {
        input.erase(0, 2);
      } else if (!input.empty() && input[0] == '\n') {
        input.erase(0, 1);
      } else {
        break;
      }
      // Erasing moves the bytes down, so an earlier scan position no longer fits.
      scanned_ = 0;
    }
    // May be the first half of a blank line; wait for the next byte.
    if (input == "\r") return state_;
    // The head ends at the first empty line.
    size_t end = std::string::npos;
    // Goes on where the last call stopped, so a head arriving in small pieces is not scanned from
    // its start each time.
    size_t i = scanned_;
    for (; i < input.size(); ++i) {
      if (input[i] != '\n') continue;
      if (i + 1 < input.size() && input[i + 1] == '\n') {
        end = i + 2;
        break;
      }
      if (i + 2 < input.size() && input[i + 1] == '\r' && input[i + 2] == '\n') {
        end = i + 3;
        break;
      }
      // With "\n\r" at the end of the buffer, the next byte decides whether the head is over. The
      // scan stops on this line feed, and scanned_ brings the next call back to it.
      if (i + 2 >= input.size()) break;  // decide once more bytes are in
    }
    if (end == std::string::npos) {
      scanned_ = i;
      // Checked on an unfinished head too, or one that never ends would grow the buffer without
      // bound.
      if (input.size() > limits_.max_head) return Fail(431, "request head too large");
      return state_;
    }
    if (end > limits_.max_head) return Fail(431, "request head too large");
    std::string head = input.substr(0, end);
    input.erase(0, end);
    if (ParseHead(head) == State::Error) return state_;
    // A Content-Length of 0 is complete at once. A chunked body goes on to Body even when empty,
    // since its closing chunk must still be read.
    state_ = framing_ == Framing::None || (framing_ == Framing::Length && remaining_ == 0) ? State::Done
                                                                                            : State::Body;
  }
  if (state_ == State::Body) {
    if (framing_ == Framing::Length) {
      // Takes no more than the body lacks, so bytes of a following request stay in the buffer.
      size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, input.size()));
      request_.body.append(input, 0, take);
      input.erase(0, take);
      remaining_ -= take;
      if (remaining_ == 0) state_ = State::Done;
    } else {
      ConsumeChunked(input);
    }
  }
  return state_;
}

// On success the state returned is still Head; the caller compares it with Error and sets the next
// state from framing_. The head ends with an empty line, so each LineEnd here finds a line feed.
RequestReader::State RequestReader::ParseHead(const std::string& head) {
  size_t nl = LineEnd(head, 0);
  std::string line = LineAt(head, 0, nl);
  // Request line: METHOD SP target SP HTTP/1.x
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  // Exactly two spaces and a method that is not empty: "GET /a b HTTP/1.1" is refused.
  if (sp1 == 0 || sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
    return Fail(400, "malformed request line");
  }
  request_.method = line.substr(0, sp1);
  request_.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = line.substr(sp2 + 1);
  for (unsigned char c : request_.method) {
    if (!IsTokenChar(c)) return Fail(400, "malformed method");
  }
  if (request_.target.empty() || request_.target[0] != '/') return Fail(400, "malformed target");
  for (unsigned char c : request_.target) {
    if (c <= 0x20 || c == 0x7f) return Fail(400, "malformed target");
  }
  if (version == "HTTP/1.1") {
    request_.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request_.minor_version = 0;
  } else {
    return Fail(505, "HTTP version not supported");
  }
  size_t q = request_.target.find('?');
  // Cut at "?" before decoding, so an encoded "%3F" stays part of the path. The target keeps its
  // raw form with the query.
  request_.path = PercentDecode(request_.target.substr(0, q));

  size_t start = nl + 1;
  while (start < head.size()) {
    size_t e = LineEnd(head, start);
    std::string h = LineAt(head, start, e);
    start = e + 1;
    if (h.empty()) break;
    if (h[0] == ' ' || h[0] == '\t') return Fail(400, "folded header");
    size_t colon = h.find(':');
    if (colon == 0 || colon == std::string::npos) return Fail(400, "malformed header");
    std::string name = h.substr(0, colon);
    // This also refuses a space between the name and the colon.
    for (unsigned char c : name) {
      if (!IsTokenChar(c)) return Fail(400, "malformed header name");
    }
    std::string value = Trim(h.substr(colon + 1));
    // A stray carriage return inside the line ends up here, as LineAt drops just the one before
    // the line feed.
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return Fail(400, "control character in a header");
    }
    if (request_.headers.size() >= limits_.max_headers) return Fail(431, "too many headers");
    request_.headers.emplace_back(std::move(name), std::move(value));
  }

  std::string connection = Lower(request_.Header("Connection"));
  // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless asked to stay open.
  keep_alive_ = request_.minor_version == 1 ? connection.find("close") == std::string::npos
                                            : connection.find("keep-alive") != std::string::npos;
  expects_continue_ = Lower(request_.Header("Expect")) == "100-continue";

  size_t te_count = request_.HeaderCount("Transfer-Encoding");
  size_t cl_count = request_.HeaderCount("Content-Length");
  // Both framings at once is how requests are smuggled past a proxy: refuse it.
  if (te_count > 0 && cl_count > 0) return Fail(400, "both Content-Length and Transfer-Encoding");
  if (te_count > 0) {
    // A list such as "gzip, chunked" is refused as well.
    if (te_count > 1 || Lower(request_.Header("Transfer-Encoding")) != "chunked") {
      return Fail(501, "transfer encoding not supported");
    }
    framing_ = Framing::Chunked;
    chunk_step_ = ChunkStep::Size;
    return state_;
  }
  if (cl_count > 0) {
    std::string first = request_.Header("Content-Length");
    for (size_t i = 1; i < cl_count; ++i) {
      // Repeats are compared as text: "5" twice passes, "5" and "05" conflict.
      if (request_.Header("Content-Length", i) != first) return Fail(400, "conflicting Content-Length");
    }
    // Eighteen digits fit in 64 bits, so stoull cannot overflow, and the digit test shuts out the
    // signs and spaces it would accept.
    if (first.empty() || first.size() > 18 ||
        !std::all_of(first.begin(), first.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return Fail(400, "malformed Content-Length");
    }
    uint64_t length = std::stoull(first);
    if (length > limits_.max_body) return Fail(413, "body too large");
    // The budget is asked before the reserve below, so a refused body gets no memory.
    if (!Hold(length)) return Fail(503, "busy, try again shortly");
    framing_ = Framing::Length;
    remaining_ = length;
    request_.body.reserve(static_cast<size_t>(length));
    return state_;
  }
  // Neither framing: a request without a body (a POST with no body is sent this way).
  framing_ = Framing::None;
  return state_;
}

// Walks the chunks with pos and erases what was used once, on the way out. Each return must go
// through done, or the next call would read the same bytes again. For "5\r\nhello\r\n0\r\n\r\n"
// the steps are Size, Data, DataEnd, Size, Trailer, and the empty line ends the body.
RequestReader::State RequestReader::ConsumeChunked(std::string& input) {
  size_t pos = 0;
  auto done = [&](State s) {
    input.erase(0, pos);
    return s;
  };
  while (state_ == State::Body) {
    switch (chunk_step_) {
      case ChunkStep::Size: {
        size_t nl = input.find('\n', pos);
        if (nl == std::string::npos) {
          // The unfinished line stays in the buffer and is read again from its start, so its
          // length is bounded here too.
          if (input.size() - pos > kMaxChunkLine) return done(Fail(400, "chunk size line too long"));
          return done(state_);
        }
        if (nl - pos > kMaxChunkLine) return done(Fail(400, "chunk size line too long"));
        std::string line = LineAt(input, pos, nl);
        pos = nl + 1;
        // Anything after ";" is a chunk extension and is ignored: "1a;x=y" is 1 * 16 + 10 = 26
        // bytes.
        std::string size_text = Trim(line.substr(0, line.find(';')));
        // Fifteen hex digits are at most 60 bits, so neither the loop below nor the sum with the
        // body's size can wrap.
        if (size_text.empty() || size_text.size() > 15) return done(Fail(400, "malformed chunk size"));
        uint64_t size = 0;
        for (char c : size_text) {
          int v = HexValue(c);
          if (v < 0) return done(Fail(400, "malformed chunk size"));
          size = size * 16 + static_cast<uint64_t>(v);
        }
        if (size > limits_.max_body || request_.body.size() + size > limits_.max_body) {
          return done(Fail(413, "body too large"));
        }
        // Taken for the chunk's stated size, before its data has come in.
        if (!Hold(size)) return done(Fail(503, "busy, try again shortly"));
        remaining_ = size;
        chunk_step_ = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        break;
      }
      case ChunkStep::Data: {
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, input.size() - pos));
        // Room for the largest allowed body is taken at once: its pages are only used as the
        // body fills them, while growing by doubling would copy the body (and hold it twice,
        // in blocks the allocator keeps) at every step.
        auto& body = request_.body;
        if (body.size() + take > body.capacity()) body.reserve(limits_.max_body);
        body.append(input, pos, take);
        pos += take;
        remaining_ -= take;
        if (remaining_ > 0) return done(state_);
        chunk_step_ = ChunkStep::DataEnd;
        break;
      }
      case ChunkStep::DataEnd: {
        if (input.size() - pos < 1) return done(state_);
        if (input[pos] == '\n') {
          pos += 1;
        } else if (input[pos] == '\r') {
          // The line feed may come with the next call; pos stays on the carriage return.
          if (input.size() - pos < 2) return done(state_);
          if (input[pos + 1] != '\n') return done(Fail(400, "malformed chunk end"));
          pos += 2;
        } else {
          return done(Fail(400, "malformed chunk end"));
        }
        chunk_step_ = ChunkStep::Size;
        break;
      }
      case ChunkStep::Trailer: {
        size_t nl = input.find('\n', pos);
        if (nl == std::string::npos) {
          // Adds the unfinished line for this test alone; trailer_bytes_ grows by whole lines, so
          // a line read again is not counted twice.
          if (trailer_bytes_ + input.size() - pos > kMaxTrailer) return done(Fail(431, "trailer too large"));
          return done(state_);
        }
        trailer_bytes_ += nl + 1 - pos;
        if (trailer_bytes_ > kMaxTrailer) return done(Fail(431, "trailer too large"));
        std::string line = LineAt(input, pos, nl);
        pos = nl + 1;
        // Trailer fields are read past and dropped.
        if (line.empty()) state_ = State::Done;
        break;
      }
    }
  }
  return done(state_);
}

}  // namespace service
