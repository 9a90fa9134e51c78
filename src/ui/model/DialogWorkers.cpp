#include "ui/model/DialogWorkers.h"

#include "core/Logger.h"
#include "net/NetworkWeb.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace DialogWorkers {
namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<Flag> running;  // the cancel flags of the workers that have not returned
};

// Never destroyed: a worker may still return while the process's statics go away.
Registry& Workers()
{
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

Flag Start(std::function<void(const std::atomic<bool>& cancel)> work)
{
    Flag flag = std::make_shared<std::atomic<bool>>(false);
    Registry& registry = Workers();
    {
        std::lock_guard lock(registry.mutex);
        registry.running.push_back(flag);
    }
    try {
        std::thread([flag, work = std::move(work)]() mutable {
            {
                // What the work holds goes with it, before the worker counts as ended.
                const auto job = std::move(work);
                NetworkWeb::ThreadCancel cancel(*flag);
                job(*flag);
            }
            Registry& r = Workers();
            std::lock_guard lock(r.mutex);
            std::erase(r.running, flag);
            r.ended.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        KLOG("Couldn't start a worker thread: %s", e.what());
        std::lock_guard lock(registry.mutex);
        std::erase(registry.running, flag);
        return nullptr;
    }
    return flag;
}

void Cancel(const Flag& flag)
{
    if (flag)
        *flag = true;
}

std::size_t Running()
{
    Registry& registry = Workers();
    std::lock_guard lock(registry.mutex);
    return registry.running.size();
}

bool AbandonAll(std::chrono::milliseconds bound)
{
    Registry& registry = Workers();
    std::unique_lock lock(registry.mutex);
    for (const Flag& flag : registry.running)
        *flag = true;
    return registry.ended.wait_for(lock, bound, [&] { return registry.running.empty(); });
}

}  // namespace DialogWorkers
