// The one place where the health of every module is kept.
#include "health.h"

#include <map>
#include <mutex>

namespace hvcontrol::access {

namespace {
std::mutex g_healthMutex;
// Modules not in it answer.
std::map<uint16_t, Health> g_health;

uint16_t normal(uint16_t key) { return uint16_t(key & ~1u); }

HealthEvent g_lossAnswer = HealthEvent::Count;
uint16_t g_lossAnswerKey = 0;  // the module the box asked about
int g_lossAnswerUntil = 0;
}  // namespace

Health healthOf(uint16_t key)
{
    std::lock_guard lock(g_healthMutex);
    const auto it = g_health.find(normal(key));
    return it == g_health.end() ? Health::Answering : it->second;
}

HealthStep applyHealth(uint16_t key, HealthEvent event)
{
    std::lock_guard lock(g_healthMutex);
    Health &state = g_health.try_emplace(normal(key), Health::Answering).first->second;
    const HealthStep step = healthStep(state, event);
    state = step.next;
    return step;
}

std::vector<uint16_t> watchedKeys()
{
    std::lock_guard lock(g_healthMutex);
    std::vector<uint16_t> out;
    for (const auto &[key, state] : g_health)
        if (watchedState(state))
            out.push_back(key);
    return out;
}

void forgetHealth()
{
    std::lock_guard lock(g_healthMutex);
    std::erase_if(g_health, [](const auto &entry) { return entry.second != Health::BootLoader; });
    g_lossAnswer = HealthEvent::Count;
}

void standLossAnswer(HealthEvent answer, uint16_t key, int untilWatchPass)
{
    std::lock_guard lock(g_healthMutex);
    g_lossAnswer = answer;
    g_lossAnswerKey = normal(key);
    g_lossAnswerUntil = untilWatchPass;
}

HealthEvent lossAnswer(uint16_t key)
{
    std::lock_guard lock(g_healthMutex);
    // Retry asks its own module again, as the box's read would.
    if (g_lossAnswer == HealthEvent::BoxRetry && normal(key) == g_lossAnswerKey)
        return HealthEvent::Count;
    return g_lossAnswer;
}

void watchPassEnded(int pass)
{
    std::lock_guard lock(g_healthMutex);
    if (pass >= g_lossAnswerUntil)
        g_lossAnswer = HealthEvent::Count;
}

const char *healthName(Health h)
{
    switch (h) {
    case Health::Answering: return "answering";
    case Health::MissedOnce: return "missed once";
    case Health::Ignored: return "ignored";
    case Health::Silent: return "silent";
    case Health::GivenUp: return "given up";
    case Health::BoxOpen: return "asked in an open box";
    case Health::BootLoader: return "in its boot loader";
    case Health::Count: break;
    }
    return "?";
}

const char *healthEventName(HealthEvent e)
{
    static constexpr const char *kNames[] = {
        "answer on time", "late answer", "missed first", "missed retries", "missed in paint", "missed quietly",
        "missed in watch", "missed after Abort", "missed after Ignore", "bus lost", "bus back", "box Abort",
        "box Ignore", "box Retry", "read", "paint", "quiet read", "watch tick", "quiet watch", "user command",
        "boot-loader entry", "loaded in application", "load cancelled", "crate off", "crate on",
        "status timer stopped", "status timer started", "write only", "announced"};
    static_assert(std::size(kNames) == size_t(HealthEvent::Count));
    return kNames[size_t(e)];
}

}  // namespace hvcontrol::access
