#pragma once

#include <atomic>
#include <exception>
#include <thread>

namespace brondle {

// A thread that runs Execute. It is created suspended; Start runs it once. Terminate only
// sets a flag that Execute is expected to look at.
//
// The destructor waits for the thread, but by then the derived parts are gone: a derived
// class whose Execute may still run calls WaitFor in its own destructor.
class TThread {
 public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread; throws EThreadError when it was started before or cannot start.
  void Start();
  // Waits until Execute has returned; returns at once when the thread never started.
  void WaitFor();

  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // True once Execute has returned (also when it ended with an exception).
  bool Finished() const { return FFinished.load(); }
  // The exception that ended Execute, if any; available once Finished.
  std::exception_ptr FatalException() const { return FFatalException; }

 protected:
  virtual void Execute() = 0;

 private:
  void Run();
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  bool FStarted = false;
  std::exception_ptr FFatalException;
};

}  // namespace brondle
