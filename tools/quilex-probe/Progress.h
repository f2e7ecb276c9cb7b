#pragma once
// A one-line progress bar on stderr, drawn only when stderr is a terminal so that
// redirected logs and error objects stay clean.
#include <cstdint>

#include "Host/Core/Types.h"

namespace Quilex::Probe {

class ProgressBar {
public:
    // `total` is the source duration; a duration that is not positive (or the library's
    // unknown duration) shows a packet counter instead of a bar.
    ProgressBar(bool enabled, avTime total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Called once per packet with the packet's time (AV_NOPTS_VALUE when it has none).
    void Update(avTime position);
    // Ends the line; called by the destructor too.
    void Finish();
    // Ends the line as it is, so that a message can follow; the next update draws again.
    void Interrupt();

private:
    void Draw();

    bool m_enabled;
    avTime m_total;
    uint64_t m_packets = 0;
    int m_shownPercent = -1;
    bool m_drawn = false;
};

}  // namespace Quilex::Probe
