/*
 * Checks what observable streams deliver, in which order, and what is left once a subscription
 * ends. Most tests push values through a Subject or a hand-written producer and compare the
 * recorded events with an exact list, so order and silence count as much as the values. The
 * time-based functions take no App argument: those tests create an App before they subscribe and
 * then step it by hand, which makes frame numbers predictable. The later tests count teardown
 * entries and listeners to show that ended subscriptions are dropped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "CoreTestSupport.h"
#include "platform/Log.h"
#include "platform/rx/FrameStreams.h"
#include "platform/rx/Observable.h"
#include "platform/rx/Subject.h"

namespace platform::rx {
namespace {

using Events = std::vector<std::string>;

// Subscribes and records "v:x", "err:text" and "done" into one vector.
template <class T>
Subscription Record(const Observable<T>& o, Events& ev) {
  // The callbacks hold `ev` by reference, so it must outlive the subscription. Callers may ignore
  // the returned Subscription: dropping the handle does not end the stream, as the replay test
  // shows by receiving later values.
  return o.Subscribe([&ev](const T& v) { ev.push_back("v:" + std::to_string(v)); },
                     [&ev](const Error& e) { ev.push_back("err:" + e.message); },
                     [&ev] { ev.push_back("done"); });
}

TEST(RxTest, ColdUntilSubscribedAndEachSubscriptionRunsAnew) {
  int runs = 0;
  // The producer runs once for each Subscribe, so the second recording gets 2 from the shared
  // counter.
  auto o = Observable<int>::Create([&runs](const Subscriber<int>& s) {
    ++runs;
    s.OnNext(runs);
    s.OnCompleted();
    s.OnNext(99);  // after the end: never delivered
  });
  EXPECT_EQ(runs, 0);
  Events ev;
  Record(o, ev);
  Record(o, ev);
  EXPECT_EQ(ev, (Events{"v:1", "done", "v:2", "done"}));
}

TEST(RxTest, OperatorsPassValuesErrorsAndCompletion) {
  struct Case {
    const char* name;
    Observable<int> stream;
    Events expected;
  };
  // One stream serves many cases because it is cold: each subscription starts again at 1.
  auto one_two_three = Observable<int>::Create([](const Subscriber<int>& s) {
    s.OnNext(1);
    s.OnNext(2);
    s.OnNext(3);
    s.OnCompleted();
  });
  // Sends a value before failing, so the cases also show that what came before an error is kept:
  // Catch yields 1 and then the replacement's 7.
  auto fails_after_one = Observable<int>::Create([](const Subscriber<int>& s) {
    s.OnNext(1);
    s.OnError(Error{"Login/1"});
  });
  // Take and First complete by themselves as soon as they have enough values, without the
  // producer's own completion. Last must wait for the end, and with no value to give it turns
  // completion into an error.
  const Case cases[] = {
      {"select", one_two_three.Select([](int v) { return v * 10; }), {"v:10", "v:20", "v:30", "done"}},
      {"where", one_two_three.Where([](int v) { return v != 2; }), {"v:1", "v:3", "done"}},
      {"take", one_two_three.Take(2), {"v:1", "v:2", "done"}},
      {"first", one_two_three.First(), {"v:1", "done"}},
      {"last", one_two_three.Last(), {"v:3", "done"}},
      {"last of empty", Empty<int>().Last(), {"err:sequence contains no elements"}},
      {"error passes select", fails_after_one.Select([](int v) { return v + 1; }), {"v:2", "err:Login/1"}},
      {"catch replaces the error", fails_after_one.Catch([](const Error&) { return Return(7); }),
       {"v:1", "v:7", "done"}},
      {"select many", one_two_three.SelectMany([](int v) { return Return(v * v); }),
       {"v:1", "v:4", "v:9", "done"}},
      {"select many error", one_two_three.SelectMany([](int v) {
         // The failing inner stream ends the whole sequence: the producer still goes on to 3, but
         // neither that value nor "done" arrives.
         return v == 2 ? Throw<int>("inner") : Return(v);
       }),
       {"v:1", "err:inner"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events ev;
    Record(c.stream, ev);
    EXPECT_EQ(ev, c.expected);
  }
}

TEST(RxTest, DisposingCancelsTheProducerAndSilencesTheSubscriber) {
  Subject<int> subject;
  bool torn_down = false;
  auto o = Observable<int>::Create([&](const Subscriber<int>& s) {
    s.subscription().OnDispose([&] { torn_down = true; });
    // Adding the inner subscription to the subscriber's own is what lets Dispose reach the
    // subject; without it the subject would keep its observer. `s` is captured by value because
    // the producer has returned long before values arrive.
    s.subscription().Add(subject.AsObservable().Subscribe([s](int v) { s.OnNext(v); }));
  });
  Events ev;
  // The handle belongs to the Select stage, so disposing it has to travel up to the producer
  // below. Only the 1 sent before that is recorded, as 1 + 1 = 2.
  auto sub = Record(o.Select([](int v) { return v + 1; }), ev);
  subject.OnNext(1);
  sub.Dispose();
  subject.OnNext(2);
  EXPECT_TRUE(torn_down);
  EXPECT_FALSE(subject.HasObservers());
  EXPECT_EQ(ev, (Events{"v:2"}));
}

TEST(RxTest, AnInnerErrorMayEndTheOuterSequenceWhileItsCallbackRuns) {
  // The error disposes the source subscription from inside the source's own callback; the
  // callback must survive to its end (an address sanitizer build catches the opposite).
  Subject<int> source;
  Events ev;
  Record(source.AsObservable().SelectMany([](int v) {
    return v == 2 ? Throw<int>("LoadData") : Return(v * 10);
  }), ev);
  source.OnNext(1);
  source.OnNext(2);
  // The error for 2 has already detached the sequence, so this value reaches nobody.
  source.OnNext(3);
  EXPECT_EQ(ev, (Events{"v:10", "err:LoadData"}));
  EXPECT_FALSE(source.HasObservers());
}

TEST(RxTest, UnhandledErrorsReachTheDebugLog) {
  // Must exist before the Subscribe, since Throw delivers its error during that call. With no
  // error handler given, the message goes to the log.
  ScopedLogCapture log;
  Throw<int>("GetAccountInfo").Subscribe([](int) {});
  EXPECT_TRUE(log.Contains("GetAccountInfo"));
}

TEST(RxTest, ReplayLatestSubjectAndWhenAll) {
  ReplayLatestSubject<int> latest;
  latest.OnNext(1);
  latest.OnNext(2);
  Events late;
  // A late subscriber gets only the newest value, 2 and not 1, and then follows live. One that
  // comes after completion still gets the last value, 3, followed at once by the end.
  Record(latest.AsObservable(), late);
  latest.OnNext(3);
  latest.OnCompleted();
  Events after_end;
  Record(latest.AsObservable(), after_end);
  EXPECT_EQ(late, (Events{"v:2", "v:3", "done"}));
  EXPECT_EQ(after_end, (Events{"v:3", "done"}));

  Subject<int> a, b;
  std::vector<int> all;
  bool done = false;
  // Gives one vector with the last value of each source, once all have completed. Its order is
  // that of the list and not of finishing: b ends first, yet the result is {10, 20}.
  WhenAll<int>({a.AsObservable(), b.AsObservable()})
      .Subscribe([&](const std::vector<int>& v) { all = v; }, {}, [&] { done = true; });
  b.OnNext(20);
  b.OnCompleted();
  a.OnNext(10);
  EXPECT_FALSE(done);
  a.OnCompleted();
  EXPECT_TRUE(done);
  EXPECT_EQ(all, (std::vector<int>{10, 20}));
}

TEST(RxTest, TimersAndFrameStreamsFollowFrameTime) {
  App app;
  Events ev;
  auto mark = [&](const std::string& what) {
    ev.push_back(what + "@" + std::to_string(app.frameCount()));
  };
  // With steps of 0.1 the elapsed time is 0.1, 0.2, 0.3, so 0.25 is first passed in frame 3. The
  // value and the completion come in the same frame.
  Timer(0.25).Subscribe([&](const Unit&) { mark("timer"); }, {}, [&] { mark("timer.done"); });
  auto every = EveryUpdate().Subscribe([&](long long f) {
    if (f <= 2) mark("frame");
  });
  DelayFrame(Return(5), 2).Subscribe([&](int) { mark("delayed"); });
  // Four steps go one frame past the last expected event, so a timer that fired twice would show
  // up.
  for (int i = 0; i < 4; ++i) app.Step(0.1);
  every.Dispose();
  EXPECT_EQ(ev, (Events{"frame@1", "frame@2", "delayed@2", "timer@3", "timer.done@3"}));
}

TEST(RxTest, BufferCountsPressesPerWindowAndEndsWithItsNode) {
  App app;
  Subject<int> presses;
  std::vector<size_t> windows;
  Node* host = app.sceneRoot()->AddChild("host");
  Buffer(presses.AsObservable(), 3.0)
      .Subscribe([&](const std::vector<int>& w) { windows.push_back(w.size()); })
      .AddTo(host);
  // 3 presses in the first window, 2 in the second, then the host goes.
  for (int frame = 1; frame <= 60; ++frame) {
    app.Step(0.1);
    // Sent after the step. A window of 3.0 seconds is 30 steps of 0.1, so presses 5, 10 and 29
    // fall into the first and 31 and 40 into the second.
    if (frame == 5 || frame == 10 || frame == 29 || frame == 31 || frame == 40) presses.OnNext(frame);
  }
  app.Destroy(host);
  // Long enough for two more windows. None is reported, because destroying the host ended the
  // subscription and its timing.
  app.StepSeconds(6, 0.1);
  EXPECT_EQ(windows, (std::vector<size_t>{3, 2}));
  EXPECT_FALSE(presses.HasObservers());
}

// A period of 0 would deliver without end inside one frame: it, a negative one and NaN fail the
// subscription instead, and the frame returns.
TEST(RxTest, PeriodsThatAreNotPositiveAreRefused) {
  using OnValue = std::function<void()>;
  using OnError = std::function<void(const Error&)>;
  struct Case {
    const char* name;
    // Gives Interval and Buffer, whose values differ in type, one common shape: `on_value` only
    // signals that something was delivered.
    std::function<Subscription(OnValue, OnError)> subscribe;
  };
  auto interval = [](double period) {
    return [period](OnValue on_value, OnError on_error) {
      return Interval(period).Subscribe([on_value](const Unit&) { on_value(); }, on_error);
    };
  };
  Subject<int> presses;
  const Case cases[] = {
      {"Interval(0)", interval(0)},
      {"Interval(-1)", interval(-1)},
      {"Interval(NaN)", interval(std::nan(""))},
      {"Buffer(0)",
       [&presses](OnValue on_value, OnError on_error) {
         return Buffer(presses.AsObservable(), 0.0)
             .Subscribe([on_value](const std::vector<int>&) { on_value(); }, on_error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    int values = 0;
    std::string error;
    // Ends itself after many values, so a period that is not refused fails here rather than hangs.
    auto sub = std::make_shared<Subscription>();
    *sub = c.subscribe(
        [&values, weak = std::weak_ptr<Subscription>(sub)] {
          // The callback is held by the subscription it wants to end, so it keeps a weak pointer;
          // a shared one could make the subscription keep itself alive.
          if (++values == 1000)
            if (auto held = weak.lock()) held->Dispose();
        },
                       [&error](const Error& e) { error = e.message; });
    app.StepFrames(3);
    sub->Dispose();
    EXPECT_EQ(values, 0);
    // Looks for a fragment of the message, which also fails if no error came and the string is
    // still empty.
    EXPECT_NE(error.find("period must be more than 0"), std::string::npos) << error;
  }
}

// Teardown lists drop an entry as soon as its subscription ends, so a long-lived node or
// sequence keeps constant memory however many short subscriptions come and go.
TEST(RxTest, EndedSubscriptionsLeaveNothingBehind) {
  App app;
  Node* host = app.sceneRoot()->AddChild("host");
  Subject<int> subject;
  for (int i = 0; i < 100000; ++i) subject.AsObservable().Subscribe([](int) {}).AddTo(host).Dispose();
  EXPECT_EQ(host->DestroyListenerCount(), 0u) << "AddTo then Dispose";
  EXPECT_FALSE(subject.HasObservers());

  // Inner sequences of SelectMany that complete take their teardown with them.
  Subject<int> source;
  int seen = 0;
  auto outer = source.AsObservable()
                   .SelectMany([](int v) { return Return(v); })
                   .Subscribe([&seen](int) { ++seen; });
  source.OnNext(0);
  // Measured after the first value, so the baseline includes whatever the outer sequence holds for
  // itself. The 999 inner sequences that follow must add nothing to it.
  const size_t after_one = outer.TeardownCount();
  for (int i = 1; i < 1000; ++i) source.OnNext(i);
  EXPECT_EQ(seen, 1000);
  EXPECT_EQ(outer.TeardownCount(), after_one);

  // Destroy-listeners added by hand are removed by their id; the others still run.
  int ran = 0;
  // The amounts 100 and 1 make the sum tell which listeners ran: 1 means only the second, 101
  // both.
  auto gone = host->OnDestroyed([&ran] { ran += 100; });
  host->OnDestroyed([&ran] { ran += 1; });
  host->RemoveOnDestroyed(gone);
  // Checked before the next AddTo, which ties another subscription to the same node.
  EXPECT_EQ(host->DestroyListenerCount(), 1u);
  // An AddTo whose node goes first still ends with the node.
  bool ended = false;
  subject.AsObservable().Finally([&ended] { ended = true; }).Subscribe().AddTo(host);
  app.DestroyImmediate(host);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(subject.HasObservers());
}

TEST(RxTest, ObserveOnMainThreadDeliversAtTheNextFrame) {
  App app;
  Subject<int> s;
  Events ev;
  ObserveOnMainThread(s.AsObservable()).Subscribe([&](int v) {
    ev.push_back(std::to_string(v) + "@" + std::to_string(app.frameCount()));
  });
  app.Step(0.1);
  // Joining first means the value has surely been sent when `ev` is checked, so an empty list
  // shows that it is waiting for a frame and not that the thread was late. Frame 1 is past, hence
  // delivery in frame 2.
  std::thread([&] { s.OnNext(42); }).join();
  EXPECT_TRUE(ev.empty());
  app.Step(0.1);
  EXPECT_EQ(ev, (Events{"42@2"}));
}

}  // namespace
}  // namespace platform::rx
