#include "Progress.h"

#include <cstdio>
#include <string>

namespace Quilex::Probe {
namespace {
constexpr int BAR_WIDTH = 40;
constexpr uint64_t PACKETS_PER_COUNTER_UPDATE = 500;
}  // namespace

ProgressBar::ProgressBar(bool enabled, avTime total) : m_enabled(enabled), m_total(total) {
    if (m_total <= 0 || m_total >= UNKNOWN_DURATION) {
        m_total = 0;
    }
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(avTime position) {
    if (!m_enabled) {
        return;
    }
    ++m_packets;
    if (m_total == 0) {
        if (m_packets % PACKETS_PER_COUNTER_UPDATE == 1) {
            Draw();
        }
        return;
    }
    // Packet times may be absent or run past the container's duration; clamp.
    if (position < 0) {
        return;
    }
    // Streams interleave a little out of time order: the bar only moves forward.
    const int percent = position >= m_total ? 100 : static_cast<int>(position * 100 / m_total);
    if (percent > m_shownPercent) {
        m_shownPercent = percent;
        Draw();
    }
}

void ProgressBar::Draw() {
    std::string line = "\r";
    if (m_total == 0) {
        line += std::to_string(m_packets) + " packets";
    } else {
        const int filled = m_shownPercent * BAR_WIDTH / 100;
        line += "[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, ' ') + "] " +
                std::to_string(m_shownPercent) + "%";
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::Finish() {
    if (m_enabled && m_drawn) {
        // The last packets' times may end short of the duration; the work is done.
        m_shownPercent = 100;
        Draw();
        std::fputs("\n", stderr);
        std::fflush(stderr);
        m_drawn = false;
    }
}

void ProgressBar::Interrupt() {
    if (m_enabled && m_drawn) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
        m_drawn = false;
        m_shownPercent = -1;  // redrawn by the next update
    }
}

}  // namespace Quilex::Probe
