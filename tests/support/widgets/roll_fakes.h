#pragma once

#include "widgets/roll/roll_layers.h"

#include <QImage>

#include <map>
#include <set>
#include <string>

/// Album art until the library's picture loading is wired: each clip a plain coloured square,
/// except the clips named as having none.
class FakePictures final : public RollPictureSource
{
public:
    FakePictures() = default;
    explicit FakePictures(std::set<std::string> withoutArt)
        : m_withoutArt(std::move(withoutArt))
    {}
    /// Every clip whose FNV hash is divisible by `every` has no art.
    static FakePictures someWithout(unsigned every)
    {
        FakePictures p;
        p.m_every = every;
        return p;
    }
    /// Every clip's cover one plain colour (a bright or a dark one, for what lies under the captions).
    static FakePictures allIn(QColor colour)
    {
        FakePictures p;
        p.m_colour = colour;
        return p;
    }

    [[nodiscard]] QString imageUrl(const std::string &clipId) const override
    {
        return has(clipId) ? QStringLiteral("test://art/") + QString::fromStdString(clipId) : QString();
    }
    [[nodiscard]] QImage picture(const std::string &clipId) const override
    {
        if (!has(clipId))
            return {};
        auto it = m_images.find(clipId);
        if (it == m_images.end()) {
            QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
            const unsigned h = hash(clipId);
            image.fill(m_colour.isValid() ? m_colour : QColor::fromHsv(static_cast<int>(h % 360), 150, 200));
            it = m_images.emplace(clipId, image).first;
        }
        return it->second;
    }

private:
    static unsigned hash(const std::string &s)
    {
        unsigned h = 2166136261u;
        for (unsigned char c : s)
            h = (h ^ c) * 16777619u;
        return h;
    }
    [[nodiscard]] bool has(const std::string &clipId) const
    {
        if (clipId.empty() || m_withoutArt.count(clipId))
            return false;
        return m_every == 0 || hash(clipId) % m_every != 0;
    }
    std::set<std::string> m_withoutArt;
    unsigned m_every = 0;
    QColor m_colour;
    mutable std::map<std::string, QImage> m_images;
};

/// A processing manifest with statuses set by the test.
class FakeProcessing final : public RollProcessingSource
{
public:
    std::map<std::string, QString> statuses;
    std::map<std::string, ClipProcessingFailure> failures;
    std::optional<QString> phase;
    std::optional<int> index;
    std::optional<int> total;

    [[nodiscard]] std::optional<QString> statusFor(const std::string &clipId) const override
    {
        const auto it = statuses.find(clipId);
        return it == statuses.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    [[nodiscard]] std::optional<ClipProcessingFailure> failureFor(const std::string &clipId) const override
    {
        const auto it = failures.find(clipId);
        return it == failures.end() ? std::nullopt : std::optional<ClipProcessingFailure>(it->second);
    }
    [[nodiscard]] std::optional<QString> batchPhase() const override { return phase; }
    [[nodiscard]] std::optional<int> phaseIndex() const override { return index; }
    [[nodiscard]] std::optional<int> phaseTotal() const override { return total; }
};
