/*
 * Keeps a small process-wide table of file paths that a signal handler unlinks before the process
 * ends. An object claims a free slot on construction and frees it on destruction, both under a
 * mutex; the handler reads only the slots' atomic flags and fixed buffers. Handlers are installed
 * once, with the first claimed slot, and stay installed afterwards.
 */
#include "RemovalOnSignal.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace Quilex::Probe {
namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM, SIGXFSZ};
constexpr size_t SLOTS = 4;
constexpr size_t PATH_BYTES = 4096;

// A signal handler can reach only process-wide state, and may use only what is safe in
// it: fixed buffers published with an atomic flag, and unlink().
struct Slot {
    // While this is true the path must not change, since the handler may read it at any moment.
    std::atomic<bool> armed{false};
    char path[PATH_BYTES] = {};
};

struct Registry {
    std::array<Slot, SLOTS> slots;
    std::mutex claim;  // taken by constructors and destructors, never by the handler
    bool handlersInstalled = false;
};

// First reached from a constructor, before any handler is installed, so the handler never has to
// initialise the static itself.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// The default action is restored and the signal raised again, so the parent sees a death by that
// signal rather than a normal exit. The signal is blocked while the handler runs and takes effect
// when it returns.
void RemoveAndEnd(int signal) {
    for (Slot& slot : TheRegistry().slots) {
        if (slot.armed.load(std::memory_order_acquire)) {
            ::unlink(slot.path);
        }
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void InstallHandlers() {
    for (const int signal : TERMINATING_SIGNALS) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = RemoveAndEnd;
        sigemptyset(&action.sa_mask);
        // Blocks the other terminating signals too, so that a second one cannot end the process
        // halfway through the removals.
        for (const int other : TERMINATING_SIGNALS) {
            sigaddset(&action.sa_mask, other);
        }
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

RemovalOnSignal::RemovalOnSignal(const std::string& path) {
    // The terminating zero needs a byte, so the longest path accepted is 4095 bytes.
    if (path.size() >= PATH_BYTES) {
        return;
    }
    Registry& registry = TheRegistry();
    const std::lock_guard<std::mutex> lock(registry.claim);
    for (size_t i = 0; i < SLOTS; ++i) {
        Slot& slot = registry.slots[i];
        if (!slot.armed.load(std::memory_order_relaxed)) {
            // The path is copied before the flag is set with release order; a handler that sees
            // the flag thus sees the whole path. If no slot is free, m_slot stays -1 and Armed()
            // reports false.
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.armed.store(true, std::memory_order_release);
            m_slot = static_cast<int>(i);
            break;
        }
    }
    if (m_slot >= 0 && !registry.handlersInstalled) {
        InstallHandlers();
        registry.handlersInstalled = true;
    }
}

// Only disarms the slot; the file itself is left alone.
RemovalOnSignal::~RemovalOnSignal() {
    if (m_slot >= 0) {
        Registry& registry = TheRegistry();
        const std::lock_guard<std::mutex> lock(registry.claim);
        registry.slots[static_cast<size_t>(m_slot)].armed.store(false, std::memory_order_release);
    }
}

}  // namespace Quilex::Probe
