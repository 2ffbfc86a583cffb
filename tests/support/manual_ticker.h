#pragma once

#include "kit/frame_ticker.h"

/// A frame source that never fires by itself: tests call the controller's tick with the elapsed
/// time they choose. `active` mirrors whether it was started and not stopped.
class ManualTicker final : public FrameTicker
{
public:
    explicit ManualTicker(bool &active)
        : m_active(active)
    {}
    void start(Tick) override { m_active = true; }
    void stop() override { m_active = false; }
    [[nodiscard]] bool isActive() const override { return m_active; }

private:
    bool &m_active;
};
