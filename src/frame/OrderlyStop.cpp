/*
 * Ends a run in bounded time: Begin starts the clock and asks for the stop, Over is polled until
 * the started work has ended, and Finish then keeps unanswered saves.
 */
#include "frame/OrderlyStop.h"

#include "platform/App.h"
#include "platform/Log.h"
#include "services/CacheHelper.h"
#include "study/GetDayIndexManager.h"
#include "telemetry/TraceHelper.h"

void OrderlyStop::Begin(platform::App& app, double now) {
  if (begun_) return;
  begun_ = true;
  began_at_ = now;
  app.RequestStop();
}

bool OrderlyStop::Over(const platform::App& app, double now) {
  if (!begun_) return false;
  if (app.stopDelivered() && !traces_flushed_) {
    traces_flushed_ = true;
    TraceHelper::Flush();
  }
  // With Begin at 10.0, a call at 11.5 or later returns true, even if the stop was never
  // delivered.
  if (now - began_at_ >= kWaitSeconds) {
    if (WorkPending()) platform::Log::Warning("OrderlyStop: the service has not answered in time");
    return true;
  }
  return app.stopDelivered() && !WorkPending();
}

void OrderlyStop::Finish() { CacheHelper::KeepUnansweredSaves(); }

bool OrderlyStop::WorkPending() {
  return CacheHelper::HasUnansweredSaves() || RootScene::GetDayIndexManager::Busy() || TraceHelper::Sending();
}
