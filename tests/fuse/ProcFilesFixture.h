#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/vocabulary/PtraceStatus.h"

// The generated /proc files' bench: a world root, the handler bench's thread registered
// with a thread manager, a process-emulation object named "prog", and host files written
// as fixtures.
class ProcFiles : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    bench.registerWithThreadManager();
    if (bench.context->ptraceStatus == nullptr) {
      ownPtraceStatus = new PtraceStatus();
      bench.context->ptraceStatus = ownPtraceStatus;
    }
    savedFuse = theFuse;
    theFuse = &fuse;
    fuse.setProcessName(bench.context, "prog");
    savedReportParent = reportParentAsInit;
    reportParentAsInit = 0;
  }
  void TearDown() override {
    reportParentAsInit = savedReportParent;
    theFuse = savedFuse;
    if (ownPtraceStatus != nullptr) {
      bench.context->ptraceStatus = nullptr;
      delete ownPtraceStatus;
    }
    WorldFixture::TearDown();
  }

  // Writes text to a fixture file beside the world and returns its path.
  std::string hostFile(const std::string& name, const std::string& text) {
    const std::string path = root + "-" + name;
    FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    fixtures.push_back(path);
    return path;
  }

  // A generator's contents as a string; "errno N" when it failed.
  template <typename Generator>
  static std::string contents(Generator generate) {
    int length = 0;
    char* text = generate(&length);
    if (text == nullptr) return "errno " + std::to_string(length);
    std::string result(text, static_cast<std::size_t>(length));
    delete[] text;
    return result;
  }

  pid_t ownThreadId() const { return static_cast<pid_t>(bench.context->threadId); }

  syscallbench::Bench bench;
  Fuse fuse;
  BaseFuse* savedFuse = nullptr;
  PtraceStatus* ownPtraceStatus = nullptr;
  std::uint8_t savedReportParent = 0;
  std::vector<std::string> fixtures;

 public:
  ~ProcFiles() override {
    for (const std::string& path : fixtures) unlink(path.c_str());
  }
};

// Further subject threads registered with the thread manager for the life of the object,
// each on a host thread of its own that waits until the object goes.
class ExtraSubjectThreads {
 public:
  explicit ExtraSubjectThreads(int count) {
    for (int i = 0; i < count; ++i) {
      contexts.push_back(new ThreadContext());
      threads.emplace_back([this, i] {
        theThreadManager->addContext(contexts[static_cast<std::size_t>(i)]);
        std::unique_lock<std::mutex> lock(mutex);
        ++registered;
        changed.notify_all();
        changed.wait(lock, [this] { return finished; });
        theThreadManager->removeContext(contexts[static_cast<std::size_t>(i)]);
      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this, count] { return registered == count; });
  }
  ~ExtraSubjectThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
    for (ThreadContext* context : contexts) delete context;
  }
  ExtraSubjectThreads(const ExtraSubjectThreads&) = delete;
  ExtraSubjectThreads& operator=(const ExtraSubjectThreads&) = delete;

  // The host thread id of the first further thread.
  pid_t firstId() const { return static_cast<pid_t>(contexts.front()->threadId); }
  ThreadContext* first() const { return contexts.front(); }

 private:
  std::vector<ThreadContext*> contexts;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable changed;
  int registered = 0;
  bool finished = false;
};
