// The thread behind the transfer window: commands run one after another in the
// order given, and a window that goes stops the one under way and drops the rest.
#include "vault/transfer_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/quiet_view.h"

namespace lumora::vault {
namespace {

using namespace std::chrono_literals;

// Waits for `condition`, generously: the machine may be loaded.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class TransferWorkerTest : public testing::Test {
protected:
    TransferWorkerTest() : aliveBefore(TransferWorker::alive()) {}

    State state;
    int aliveBefore;
    std::shared_ptr<TransferWorker> worker = TransferWorker::create(state, std::make_unique<test::QuietTransferView>());
};

TEST_F(TransferWorkerTest, RunsTheJobsInTheirOrderOnOneThreadOfItsOwn)
{
    // Queued before the thread starts as well as after.
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    auto job = [&](int n) {
        return [&, n](TransferWorker&) {
            std::lock_guard lock(mutex);
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
        };
    };
    for (int n = 0; n < 10; ++n)
        worker->post(job(n));
    worker->start();
    for (int n = 10; n < 50; ++n)
        worker->post(job(n));

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 50 && worker->idle();
    }));
    std::lock_guard lock(mutex);
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ(order[n], n);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (const auto& id : threads)
        EXPECT_EQ(id, threads.front());

    worker->stop();
    EXPECT_TRUE(eventually([&] { return TransferWorker::alive() == aliveBefore; }));
}

TEST_F(TransferWorkerTest, StopAbortsTheJobUnderWayAndNothingQueuedRunsAfterIt)
{
    std::atomic<bool> started{false};
    std::atomic<bool> sawAbort{false};
    std::atomic<int> laterJobs{0};
    worker->start();
    ASSERT_EQ(TransferWorker::alive(), aliveBefore + 1);
    // A long step that gives up only when the session is told to stop.
    worker->post([&](TransferWorker& w) {
        started = true;
        sawAbort = eventually([&] { return w.session().aborted(); }, 60s);
    });
    worker->post([&](TransferWorker&) { ++laterJobs; });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // Work under way is not idle: the window's idle close waits for it.
    EXPECT_FALSE(worker->idle());

    std::thread([w = worker] { w->stop(); }).join();
    worker->post([&](TransferWorker&) { ++laterJobs; });

    ASSERT_TRUE(eventually([&] { return TransferWorker::alive() == aliveBefore; }, 60s));
    EXPECT_TRUE(sawAbort);
    EXPECT_EQ(laterJobs, 0);
    EXPECT_TRUE(worker->idle());
}

TEST_F(TransferWorkerTest, AWorkerStoppedBeforeItStartsRunsNothing)
{
    std::atomic<int> ran{0};
    worker->post([&](TransferWorker&) { ++ran; });
    worker->stop();
    worker->start();
    ASSERT_TRUE(eventually([&] { return TransferWorker::alive() == aliveBefore; }));
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(worker->session().aborted());
}

TEST_F(TransferWorkerTest, OutlivesItsOwnerUntilTheJobUnderWayHasUnwound)
{
    // A window closed in the middle of a transfer lets go of the worker at once;
    // the thread still has a whole worker to unwind in.
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::weak_ptr<TransferWorker> watch = worker;
    worker->start();
    worker->post([&](TransferWorker& w) {
        started = true;
        eventually([&] { return release.load(); }, 60s);
        // Touches its worker after its owner has gone.
        w.session().setConnections(2);
        finished = w.session().connections() == 2;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    worker->stop();
    worker.reset();
    EXPECT_FALSE(watch.expired());
    release = true;
    ASSERT_TRUE(eventually([&] { return watch.expired(); }, 60s));
    EXPECT_TRUE(finished);
    EXPECT_EQ(TransferWorker::alive(), aliveBefore);
}

} // namespace
} // namespace lumora::vault
