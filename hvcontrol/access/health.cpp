// The one place where the health of every module is kept.
#include "health.h"

#include <map>
#include <algorithm>
#include <mutex>
#include <set>

namespace hvcontrol::access {

namespace {
std::mutex g_healthMutex;

// A module's state, when it last answered (in answers taken) and the loss it is in (0 for none).
struct Module {
    Health state = Health::Answering;
    uint64_t answeredAt = 0;
    int loss = 0;
};
// Modules not in it answer.
std::map<uint16_t, Module> g_health;

// The modules that stopped answering together, and their box's answer.
struct Loss {
    uint64_t openedAt = 0;  // answers taken when the visit that met its first miss began
    HealthEvent answer = HealthEvent::Count;
    uint16_t asked = 0;  // the module its box named
    std::set<uint16_t> modules;
};
std::map<int, Loss> g_losses;
int g_openLoss = 0;  // the loss a module's first miss joins, if it has not answered since it opened
int g_lastLoss = 0;
uint64_t g_answers = 0;

uint16_t normal(uint16_t key) { return uint16_t(key & ~1u); }

bool isAnswer(HealthEvent e)
{
    return e == HealthEvent::AnswerOnTime || e == HealthEvent::AnswerLate || e == HealthEvent::Announced ||
           e == HealthEvent::LoadedInApplication;
}

void endLoss(int id)
{
    if (const auto it = g_losses.find(id); it != g_losses.end()) {
        for (uint16_t key : it->second.modules)
            g_health[key].loss = 0;
        g_losses.erase(it);
    }
    if (g_openLoss == id)
        g_openLoss = 0;
}

void leaveLoss(uint16_t key, Module &m)
{
    const auto it = g_losses.find(m.loss);
    m.loss = 0;
    if (it == g_losses.end())
        return;
    Loss &loss = it->second;
    loss.modules.erase(key);
    // The module its Retry named answers: the loss is over, and what still does not answer is met anew.
    if (loss.modules.empty() || (loss.answer == HealthEvent::BoxRetry && loss.asked == key))
        endLoss(it->first);
}

// The open loss a module would join by a miss now: it has not answered since that loss opened.
Loss *lossJoined(const Module &m)
{
    const auto open = g_losses.find(g_openLoss);
    return open != g_losses.end() && m.answeredAt <= open->second.openedAt ? &open->second : nullptr;
}

void joinLoss(uint16_t key, Module &m, uint64_t visitBegan)
{
    if (lossJoined(m)) {
        m.loss = g_openLoss;
    } else {
        m.loss = ++g_lastLoss;
        g_losses[m.loss].openedAt = std::min(visitBegan, g_answers);
        g_openLoss = m.loss;
    }
    g_losses[m.loss].modules.insert(key);
}
}  // namespace

Health healthOf(uint16_t key)
{
    std::lock_guard lock(g_healthMutex);
    const auto it = g_health.find(normal(key));
    return it == g_health.end() ? Health::Answering : it->second.state;
}

HealthStep applyHealth(uint16_t key, HealthEvent event, uint64_t visitBegan)
{
    std::lock_guard lock(g_healthMutex);
    key = normal(key);
    Module &m = g_health.try_emplace(key).first->second;
    const HealthStep step = healthStep(m.state, event);
    m.state = step.next;
    if (isAnswer(event) && step.next == Health::Answering) {
        m.answeredAt = ++g_answers;
        leaveLoss(key, m);
    } else if (step.next == Health::BootLoader) {
        leaveLoss(key, m);
    } else if (step.next != Health::Answering && !m.loss) {
        joinLoss(key, m, visitBegan);
    }
    return step;
}

std::vector<uint16_t> watchedKeys()
{
    std::lock_guard lock(g_healthMutex);
    std::vector<uint16_t> out;
    for (const auto &[key, m] : g_health)
        if (watchedState(m.state))
            out.push_back(key);
    return out;
}

void forgetHealth()
{
    std::lock_guard lock(g_healthMutex);
    std::erase_if(g_health, [](const auto &entry) { return entry.second.state != Health::BootLoader; });
    for (auto &[key, m] : g_health)
        m.loss = 0;
    g_losses.clear();
    g_openLoss = 0;
}

uint64_t healthAnswers()
{
    std::lock_guard lock(g_healthMutex);
    return g_answers;
}

HealthEvent lossAnswer(uint16_t key)
{
    std::lock_guard lock(g_healthMutex);
    key = normal(key);
    const auto it = g_health.find(key);
    const Module m = it == g_health.end() ? Module{} : it->second;
    if (m.loss) {
        const Loss &loss = g_losses.at(m.loss);
        // Retry asks its own module again, as the box's read would.
        return loss.answer == HealthEvent::BoxRetry && loss.asked == key ? HealthEvent::Count : loss.answer;
    }
    const Loss *joined = lossJoined(m);
    return joined ? joined->answer : HealthEvent::Count;
}

std::vector<uint16_t> answerLoss(uint16_t key, HealthEvent answer)
{
    std::lock_guard lock(g_healthMutex);
    key = normal(key);
    Module &m = g_health.try_emplace(key).first->second;
    if (!m.loss)
        joinLoss(key, m, g_answers);
    Loss &loss = g_losses.at(m.loss);
    loss.answer = answer;
    loss.asked = key;
    std::vector<uint16_t> others;
    for (uint16_t k : loss.modules)
        if (k != key)
            others.push_back(k);
    return others;
}

bool inLoss(uint16_t key)
{
    std::lock_guard lock(g_healthMutex);
    const auto it = g_health.find(normal(key));
    return it != g_health.end() && it->second.loss != 0;
}

std::size_t lossCount()
{
    std::lock_guard lock(g_healthMutex);
    return g_losses.size();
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
