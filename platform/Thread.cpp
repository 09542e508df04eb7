/*
 * Runs a derived class's Execute on its own std::thread. Start launches Run, which keeps any
 * exception for the owner and then raises the finished flag. WaitFor or the destructor joins the
 * thread.
 */
#include "platform/Thread.h"

#include <system_error>

#include "platform/Errors.h"

namespace brondle {

TThread::~TThread() {
  if (FThread.joinable()) {
    Terminate();
    FThread.join();
  }
}

void TThread::Start() {
  if (FStarted) throw EThreadError("Thread already started");
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    throw EThreadError(std::string("Thread creation error: ") + e.what());
  }
  // Set only after the thread exists, so Start can be called again after a failed creation.
  FStarted = true;
}

void TThread::WaitFor() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) throw EThreadError("A thread cannot wait for itself");
    FThread.join();
  }
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    // Nothing may leave a thread function; the owner inspects it after WaitFor.
    FFatalException = std::current_exception();
  }
  // Stored after the exception, so whoever sees Finished return true can read FatalException.
  FFinished.store(true);
}

}  // namespace brondle
