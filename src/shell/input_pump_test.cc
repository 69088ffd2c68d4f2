/*
 * Checks the input queue by itself, then the whole pump reading from a pipe. Bytes written to the
 * pipe pass from the reader through the key hook and the queue to the sender, which calls the
 * test's send function. Where a test needs a certain interleaving, it waits for a visible state
 * instead of sleeping. Closing the pipe's write end is what gives the reader its end of file, so
 * it comes before finish().
 */
#include "shell/input_pump.h"

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/input_queue.h"

namespace shell {
namespace {

TEST(InputQueue, TakesEverythingQueuedAsOneBatchAndDrainsAfterClose) {
  InputQueue q(4);
  ASSERT_TRUE(q.push("a"));
  ASSERT_TRUE(q.push("bc"));
  ASSERT_TRUE(q.push("d"));
  std::string batch;
  ASSERT_TRUE(q.takeBatch(batch));
  EXPECT_EQ(batch, "abcd");
  ASSERT_TRUE(q.push("e"));
  q.close();
  EXPECT_FALSE(q.push("f"));
  batch.clear();
  ASSERT_TRUE(q.takeBatch(batch)) << "chunks queued before close are still delivered";
  EXPECT_EQ(batch, "e");
  EXPECT_FALSE(q.takeBatch(batch));
}

TEST(InputQueue, AFullQueueMakesTheWriterWaitInsteadOfDropping) {
  InputQueue q(2);
  ASSERT_TRUE(q.push("1"));
  ASSERT_TRUE(q.push("2"));
  std::atomic<bool> pushed{false};
  std::thread writer([&] {
    pushed = q.push("3");
  });
  std::string batch;
  // Takes exactly "12", whether or not the writer is waiting yet: the lock is kept while the queue
  // is emptied, so "3" can only come later. The second take appends to the same string.
  ASSERT_TRUE(q.takeBatch(batch));
  writer.join();
  EXPECT_TRUE(pushed);
  ASSERT_TRUE(q.takeBatch(batch));
  EXPECT_EQ(batch, "123");
}

TEST(InputQueue, APasteGathersWhatFollowsWithinTheWindowWhileKeysLeaveAtOnce) {
  // With a window of an hour, a key that waited for it would hang the test, and the paste below
  // can't time out before its tail arrives.
  InputQueue q(16, std::chrono::hours(1));
  ASSERT_TRUE(q.push("k"));
  std::string keys;
  ASSERT_TRUE(q.takeBatch(keys)) << "a small batch does not wait for the window";
  EXPECT_EQ(keys, "k");

  std::string paste(InputQueue::pasteSize, 'p');
  ASSERT_TRUE(q.push(paste));
  std::string batch;
  std::thread taker([&] { q.takeBatch(batch); });
  // Once the first piece is taken the taker is gathering; what comes now
  // belongs to the same request.
  while (q.queued() != 0) std::this_thread::yield();
  ASSERT_TRUE(q.push("tail"));
  // Ends the gathering at once; the tail is already queued, so it is still taken.
  q.close();
  taker.join();
  EXPECT_EQ(batch, paste + "tail");
}

TEST(InputQueue, WhileHoldingPushNeverWaitsAndKeepsAMegabyteInOrder) {
  InputQueue q(2);
  ASSERT_TRUE(q.push("a"));
  ASSERT_TRUE(q.push("b"));
  std::thread waiting([&] { q.push("c"); });  // full: waits
  // If the thread has not reached push yet, it finds holding already on, so the result is the
  // same. With both places filled, "c" and then "d" join "b", leaving "a" and "bcd".
  q.hold(true);                                // and is let through
  waiting.join();
  ASSERT_TRUE(q.push("d"));
  std::string big(InputQueue::maxHeld, 'x');
  // Four bytes are queued, so a chunk of maxHeld bytes goes past the limit and is dropped whole.
  ASSERT_TRUE(q.push(big)) << "past the limit: dropped, not an error";
  EXPECT_EQ(q.takeDropped(), big.size());
  EXPECT_EQ(q.takeDropped(), 0u);
  std::string batch;
  ASSERT_TRUE(q.takeBatch(batch));
  EXPECT_EQ(batch, "abcd");
  q.hold(false);
  ASSERT_TRUE(q.push(big)) << "connected again: no limit beyond the queue's own";
  EXPECT_EQ(q.takeDropped(), 0u);
}

// A sender that holds its first request until released, like a slow link.
struct SlowLink {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  bool firstStarted = false;
  std::vector<std::string> requests;

  core::Error send(const std::string& bytes) {
    std::unique_lock lock(mu);
    requests.push_back(bytes);
    if (requests.size() == 1) {
      firstStarted = true;
      cv.notify_all();
      // Waiting releases mu, which lets the test take it to set released. Later requests skip this
      // wait.
      cv.wait(lock, [&] { return released; });
    }
    return {};
  }
};

TEST(InputPump, KeysTypedDuringASendGoTogetherInTheNextAndNothingIsLost) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  SlowLink link;
  std::string seen;
  std::mutex seenMu;
  std::condition_variable seenCv;
  {
    InputPump pump(
        p[0],
        [&](std::string_view k) {
          std::lock_guard lock(seenMu);
          seen.append(k);
          seenCv.notify_all();
        },
        [&](const std::string& b) { return link.send(b); });
    ASSERT_EQ(write(p[1], "a", 1), 1);
    {
      std::unique_lock lock(link.mu);
      // Only once "a" is in flight are more keys written, so none of them can join the first
      // request.
      link.cv.wait(lock, [&] { return link.firstStarted; });
    }
    // Typed while "a" is in flight: one key at a time, as from a keyboard.
    std::string typed;
    for (int i = 0; i < 200; ++i) {
      char c = static_cast<char>('b' + i % 20);
      typed += c;
      ASSERT_EQ(write(p[1], &c, 1), 1);
    }
    {
      std::unique_lock lock(seenMu);
      // 201 is the "a" and the 200 keys. The hook runs before the push, so the last chunk may
      // still miss the next batch, which is why three requests are allowed below.
      seenCv.wait(lock, [&] { return seen.size() == 201; });
    }
    {
      std::lock_guard lock(link.mu);
      link.released = true;
      link.cv.notify_all();
    }
    close(p[1]);
    pump.finish();
    std::string all;
    // finish() has joined the sender, so requests can be read without the mutex.
    for (const auto& r : link.requests) all += r;
    EXPECT_EQ(all, "a" + typed);
    EXPECT_LE(link.requests.size(), 3u) << "the keys typed during the first send form one or two batches";
  }
  close(p[0]);
}

TEST(InputPump, AFailedSendStopsDeliveryButReadingGoesOnToTheEnd) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::atomic<int> calls{0};
  std::atomic<size_t> keyed{0};
  InputPump pump(
      p[0], [&](std::string_view k) { keyed += k.size(); },
      [&](const std::string&) {
        ++calls;
        return core::Error("unavailable: connection refused");
      });
  // More than the queue could hold if the failed sender stopped emptying it.
  std::string chunk(1000, 'x');
  // These writes block when the pipe is full, so the loop gets through only if the reader goes on
  // reading after the failure.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(write(p[1], chunk.data(), chunk.size()), 1000);
  close(p[1]);
  pump.finish();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(keyed, 3000u * 1000u);
  close(p[0]);
}

TEST(InputPump, StopEndsAReaderWaitingOnAnIdleInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::atomic<int> calls{0};
  {
    // A null key hook is skipped, and chunks go straight to the queue.
    InputPump pump(p[0], nullptr, [&](const std::string&) {
      ++calls;
      return core::Error();
    });
    // The write end is still open and nothing was written, so neither data nor end of file can
    // wake the reader; stop() itself must.
    pump.stop();
  }
  EXPECT_EQ(calls, 0);
  // The input was left alone: what is written now is still there to read.
  ASSERT_EQ(write(p[1], "z", 1), 1);
  char c = 0;
  ASSERT_EQ(read(p[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  close(p[0]);
  close(p[1]);
}

}  // namespace
}  // namespace shell
