// The task model: values and errors through awaits, sleeps on virtual time, background steps,
// cooperative cancellation and the lifetimes of coroutine frames (run these under ASan).
#include "common/TestSupport.h"

#include "support/Task.h"

#include <atomic>
#include <future>
#include <stdexcept>

namespace telvane {
namespace {

// Runs coroutines through spawn() and looks at what they leave behind. Most tests wrap the task in
// store(), which turns its value or error into locals that can be checked from outside. Sleeps are
// stepped with scheduler.advance(), while background steps run on real threads and are awaited
// with scheduler.runUntil(). Gate holds a background step at a known point so that a cancel can be
// placed before, during or after it. The TaskLifetime tests make their own scheduler and destroy
// it while tasks are still pending.
class TaskTest : public test::MainThreadTest {};

Task<int> answer(int value)
{
    co_await sleepFor(1);
    co_return value;
}

// The two awaits run one after the other, so the sum needs two virtual seconds, not one.
Task<int> sum()
{
    int a = co_await answer(20);
    int b = co_await answer(22);
    co_return a + b;
}

// Takes the task by value so that it lives in this coroutine's frame for as long as it is awaited.
// The targets are plain pointers and must outlive the spawned task. Cancellation has its own
// handler, so tests can tell it from an ordinary error by the fixed text "cancelled".
Task<void> store(Task<int> task, std::optional<int>* into, std::string* error)
{
    try {
        *into = co_await std::move(task);
    } catch (const CancellationError&) {
        *error = "cancelled";
    } catch (const std::exception& e) {
        *error = e.what();
    }
}

TEST_F(TaskTest, AwaitedTasksDeliverTheirValuesOnVirtualTime)
{
    std::optional<int> result;
    std::string error;
    TaskHandle handle = spawn(store(sum(), &result, &error));
    // This only brings the task to its first sleep. After one second 20 is in and the second sleep
    // begins; after two, 20 + 22 gives 42.
    scheduler.runUntilIdle();
    EXPECT_FALSE(result);
    scheduler.advance(1);
    EXPECT_FALSE(result);
    scheduler.advance(1);
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(handle.isDone());
}

Task<int> failing()
{
    co_await sleepFor(0.5);
    throw std::runtime_error("broken pipe");
}

Task<int> rethrowing()
{
    int value = co_await failing();
    co_return value + 1;
}

TEST_F(TaskTest, ExceptionsTravelThroughNestedAwaits)
{
    std::optional<int> result;
    std::string error;
    spawn(store(rethrowing(), &result, &error));
    scheduler.advance(1);
    EXPECT_FALSE(result);
    EXPECT_EQ(error, "broken pipe");
}

TEST_F(TaskTest, AnErrorThatEscapesASpawnedTaskIsLoggedNotThrown)
{
    test::LogCapture log;
    TaskHandle handle = spawn([]() -> Task<void> {
        co_await failing();
    }());
    scheduler.advance(1);
    EXPECT_TRUE(handle.isDone());
    EXPECT_TRUE(log.contains("error: task failed: broken pipe"));
}

TEST_F(TaskTest, CancellingASleepEndsItAtOnceWithCancellationError)
{
    std::optional<int> result;
    std::string error;
    TaskHandle handle = spawn(store(answer(1), &result, &error));
    // Lets the task reach its sleep first, so that the cancel hits a wait in progress and not a
    // task that has yet to start.
    scheduler.runUntilIdle();
    handle.cancel();
    scheduler.runUntilIdle();
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(handle.isDone());
    scheduler.advance(5);  // the timer that still fires finds the sleep over
    EXPECT_FALSE(result);
}

TEST_F(TaskTest, ACancelledTaskDoesNotStartItsNextSleep)
{
    std::string error;
    std::optional<int> result;
    TaskHandle handle = spawn(store(answer(1), &result, &error));
    handle.cancel();  // before the task has even started
    scheduler.runUntilIdle();
    EXPECT_EQ(error, "cancelled");
}

Task<int> backgroundSquare(int value, std::thread::id* ranOn)
{
    // The id is written on the worker; the test reads it only after the result has arrived.
    auto work = [value, ranOn] {
        *ranOn = std::this_thread::get_id();
        return value * value;
    };
    co_return co_await background(work);
}

TEST_F(TaskTest, BackgroundWorkRunsOnAWorkerAndResumesOnTheMainThread)
{
    std::optional<int> result;
    std::string error;
    std::thread::id workerThread;
    spawn(store(backgroundSquare(7, &workerThread), &result, &error));
    // The work takes real time on another thread, so advancing the virtual clock would not bring
    // the result; runUntil waits for it.
    ASSERT_TRUE(scheduler.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 49);
    EXPECT_NE(workerThread, std::this_thread::get_id());
}

Task<int> backgroundThrowing()
{
    auto work = [] { throw std::invalid_argument("no such file"); };
    co_await background(work);
    co_return 0;
}

TEST_F(TaskTest, BackgroundErrorsArriveOnTheMainThread)
{
    std::optional<int> result;
    std::string error;
    spawn(store(backgroundThrowing(), &result, &error));
    ASSERT_TRUE(scheduler.runUntil([&] { return !error.empty(); }));
    EXPECT_EQ(error, "no such file");
}

// A background step that waits for the test, and reports whether it saw the stop request.
struct Gate {
    std::promise<void> release;
    // Initialised from release, so it must stay declared after it.
    std::shared_future<void> released = release.get_future().share();
    // Both flags are atomic because the worker sets them while the test thread may be reading.
    std::atomic<bool> started{false};
    std::atomic<bool> sawStop{false};
};

Task<int> gatedWork(Gate* gate)
{
    auto work = [gate](std::stop_token token) {
        gate->started = true;
        // The token is read only after the gate opens, so the test decides whether its cancel
        // comes before that reading.
        gate->released.wait();
        gate->sawStop = token.stop_requested();
        return 1;
    };
    co_return co_await background(work);
}

TEST_F(TaskTest, CancellationBeforeABackgroundStepSkipsTheWork)
{
    Gate gate;
    std::optional<int> result;
    std::string error;
    TaskHandle handle = spawn(store(gatedWork(&gate), &result, &error));
    // The gate is never opened here: were the work started in spite of the cancel, it would block
    // in its wait.
    handle.cancel();
    scheduler.runUntilIdle();
    EXPECT_EQ(error, "cancelled");
    EXPECT_FALSE(gate.started);
}

TEST_F(TaskTest, CancellationWhileABackgroundStepRunsReachesItsToken)
{
    Gate gate;
    std::optional<int> result;
    std::string error;
    TaskHandle handle = spawn(store(gatedWork(&gate), &result, &error));
    scheduler.runUntilIdle();
    // Without this wait the cancel could come before the work began and skip it, as in the test
    // above.
    ASSERT_TRUE(scheduler.runUntil([&] { return gate.started.load(); }));
    // Cancel before release: in the other order the work could read its token too early and miss
    // the stop.
    handle.cancel();
    gate.release.set_value();
    ASSERT_TRUE(scheduler.runUntil([&] { return handle.isDone(); }));
    EXPECT_TRUE(gate.sawStop);
    EXPECT_EQ(result, 1) << "the work decides what a stop means; its value still arrives";
}

TEST_F(TaskTest, CancellationAfterABackgroundStepIsSeenByTheNextWait)
{
    Gate gate;
    // Opened in advance, so the step runs straight through.
    gate.release.set_value();
    std::optional<int> result;
    std::string error;
    // The pointers are parameters because those are copied into the coroutine's frame. Captures
    // would stay in the lambda object, a temporary that is gone when the task resumes.
    TaskHandle handle = spawn([](Gate* gated, std::optional<int>* into, std::string* failure) -> Task<void> {
        *into = co_await gatedWork(gated);
        try {
            co_await sleepFor(1);
        } catch (const CancellationError&) {
            *failure = "cancelled";
        }
    }(&gate, &result, &error));
    ASSERT_TRUE(scheduler.runUntil([&] { return result.has_value(); }));
    handle.cancel();
    scheduler.runUntilIdle();
    EXPECT_EQ(error, "cancelled");
    EXPECT_FALSE(gate.sawStop);
}

TEST_F(TaskTest, NestedTasksShareTheCancellationOfTheirRoot)
{
    std::optional<int> result;
    std::string error;
    // The handle belongs to store(), while the sleep to be ended lies two awaits deeper, in
    // answer() called by sum().
    TaskHandle handle = spawn(store(sum(), &result, &error));
    scheduler.advance(1);  // inside the second nested sleep
    handle.cancel();
    scheduler.runUntilIdle();
    EXPECT_EQ(error, "cancelled");
}

TEST(TaskLifetime, ASpawnedTaskThatNeverStartsIsFreedWithItsScheduler)
{
    // Leak checking under ASan proves the unstarted frame goes with the pending post.
    auto scheduler = std::make_unique<ManualScheduler>();
    Scheduler::setMain(scheduler.get());
    bool ran = false;
    spawn([](bool* started) -> Task<void> {
        *started = true;
        // This is what makes the lambda a coroutine; its body has no other co_ keyword.
        co_return;
    }(&ran));
    scheduler.reset();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(Scheduler::hasMain());
}

// Its locals say whether the frames were destroyed; leak checking says whether they were freed.
struct Witness {
    bool* destroyed;
    ~Witness() { *destroyed = true; }
};

Task<void> sleepInside(bool* innerDestroyed)
{
    // Made before the sleep, so its destructor runs when the suspended frame is destroyed.
    Witness witness{innerDestroyed};
    co_await sleepFor(60);
}

TEST(TaskLifetime, ATaskAsleepWhenItsSchedulerGoesIsDestroyedWithIt)
{
    auto scheduler = std::make_unique<ManualScheduler>();
    Scheduler::setMain(scheduler.get());
    bool outerDestroyed = false, innerDestroyed = false, resumed = false;
    spawn([](bool* outer, bool* inner, bool* after) -> Task<void> {
        Witness witness{outer};
        co_await sleepInside(inner);
        *after = true;
    }(&outerDestroyed, &innerDestroyed, &resumed));
    scheduler->advance(1);
    ASSERT_FALSE(innerDestroyed);
    // Destroys both suspended frames, the inner and the outer, without resuming them: the
    // witnesses fire but the line after the await never runs.
    scheduler.reset();
    EXPECT_TRUE(innerDestroyed);
    EXPECT_TRUE(outerDestroyed);
    EXPECT_FALSE(resumed);
}

TEST_F(TaskTest, ManyShortTasksFinishAndFreeTheirFrames)
{
    int finished = 0;
    for (int i = 0; i < 1000; ++i)
        spawn([](int* count, int index) -> Task<void> {
            // Sleeps of 0, 1 and 2 seconds mix finished and waiting tasks; the longest ends within
            // the three seconds advanced below.
            co_await sleepFor(index % 3);
            ++*count;
        }(&finished, i));
    scheduler.advance(3);
    EXPECT_EQ(finished, 1000);
}

}  // namespace
}  // namespace telvane
