/*
 * Works out how a cue unit looks and what accessibility reads for it. A cue state and a main-lane
 * flag are first reduced to one of four looks, on or off and by default or by choice, and the
 * label, the art button and the tap hint are derived from that look. The two colour helpers are
 * plain arithmetic on a QColor. The song name helpers at the end read clip entries from the
 * MixStore and return nothing when no usable name comes out.
 */
#include "widgets/roll/cue_block_look.h"

#include "generated/product_copy.h"
#include "models/display_identity.h"
#include "models/library/clip_item.h"
#include "models/mix/mix_wire_error.h"
#include "state/mix/mix_store.h"

#include <algorithm>
#include <cmath>

QString cueLookKindText(CueLookKind kind)
{
    switch (kind) {
    case CueLookKind::OnByDefault:
        return QStringLiteral("CueLookKind.onByDefault");
    case CueLookKind::OnByChoice:
        return QStringLiteral("CueLookKind.onByChoice");
    case CueLookKind::OffByDefault:
        return QStringLiteral("CueLookKind.offByDefault");
    case CueLookKind::OffByChoice:
        return QStringLiteral("CueLookKind.offByChoice");
    }
    return {};
}

CueLookKind cueLookKind(CueState state, bool isMain)
{
    const CueBlockState block = CueBlockState::of(state, isMain);
    if (block.on)
        return block.chosen ? CueLookKind::OnByChoice : CueLookKind::OnByDefault;
    return block.chosen ? CueLookKind::OffByChoice : CueLookKind::OffByDefault;
}

QString cueLookSpokenLabel(CueLookKind kind)
{
    switch (kind) {
    case CueLookKind::OnByDefault:
        return QStringLiteral("Vocal, on");
    case CueLookKind::OnByChoice:
        return QStringLiteral("Vocal, turned on");
    case CueLookKind::OffByDefault:
        return QStringLiteral("Vocal, off");
    case CueLookKind::OffByChoice:
        return QStringLiteral("Vocal, turned off");
    }
    return {};
}

QColor cueChosenRingColor(const QColor &c)
{
    // Alpha moves too, so a fully transparent colour becomes alpha 204, and a channel of 100
    // becomes 100 + 155 * 0.8 = 224.
    auto toWhite = [](int v) { return static_cast<int>(std::lround(v + (255 - v) * 0.8)); };
    return QColor(toWhite(c.red()), toWhite(c.green()), toWhite(c.blue()), toWhite(c.alpha()));
}

QColor cueDimmedBody(const QColor &c)
{
    constexpr double a = 0.45;
    const double outA = a + c.alphaF() * (1 - a);
    if (outA <= 0)
        return QColor(0, 0, 0, 0);
    // QColor channels are not premultiplied, so the sum is divided by the resulting alpha. An
    // opaque 200 becomes 110; at alpha 0.5 the result has alpha 0.725 and the channel is 55 /
    // 0.725, about 76.
    auto channel = [&](int v) { return static_cast<int>(std::lround(v * c.alphaF() * (1 - a) / outA)); };
    return QColor(channel(c.red()), channel(c.green()), channel(c.blue()), static_cast<int>(std::lround(outA * 255)));
}

std::optional<CueArtButton> cueArtButtonFor(CueLookKind kind, bool isMain, bool tappable, double s)
{
    QString icon;
    bool offer = false;
    double minimum = 0, maximum = 0, factor = 0;
    if (kind == CueLookKind::OffByDefault && !isMain && tappable) {
        icon = QStringLiteral("play");
        offer = true;
        minimum = 24;
        maximum = 56;
        factor = 0.4;
    } else if (kind == CueLookKind::OffByChoice && isMain) {
        icon = QStringLiteral("mic_off");
        minimum = 18;
        maximum = 40;
        factor = 0.28;
    } else {
        return std::nullopt;
    }
    // The minimum is both the smallest art that gets a button and the smallest button, so a button
    // never outgrows its art. For "play", art of 100 gives 40, art of 24 gives 24 and art of 23
    // gives none.
    if (s < minimum)
        return std::nullopt;
    return CueArtButton{icon, offer, std::clamp(s * factor, minimum, maximum)};
}

CueSpoken cueSpoken(CueState state, bool isMain, bool tappable, std::optional<CueState> asks, bool someLinesDim)
{
    const CueLookKind kind = cueLookKind(state, isMain);
    CueSpoken spoken;
    spoken.label = cueLookSpokenLabel(kind);
    if (someLinesDim && cueLookIsOn(kind))
        spoken.label = ProductCopy::pianoCueSomeLinesDimSpoken(spoken.label);
    if (!tappable)
        return spoken;
    // An explicit `asks` wins over the state that would come next. An untappable unit has already
    // returned with no hint, so it cannot reach the throw below.
    const CueState asked = asks ? *asks : cueStateNextOn(state, isMain ? kLaneMain : kLaneLine);
    switch (asked) {
    case CueState::Dim:
        spoken.hint = isMain ? QStringLiteral("Tap to turn the singer off") : QStringLiteral("Tap to turn off");
        break;
    case CueState::Lit:
        spoken.hint = QStringLiteral("Tap to turn on");
        break;
    case CueState::None:
        throw StateError("a Cue mode tap never asks for default");
    }
    return spoken;
}

std::optional<QString> spokenClipName(const MixStore *store, const std::optional<std::string> &clipId)
{
    if (!store || !clipId || clipId->empty())
        return std::nullopt;
    const QString id = QString::fromStdString(*clipId);
    const QString name = clipIdentityLabel(ClipItem::fromDirectoryEntry(id, store->clipDirectoryEntry(*clipId)));
    // Trimming serves only this test; the name is returned with its own spacing.
    if (name.trimmed().isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> spokenSongOf(const MixStore *store, const std::vector<std::string> &clipIds)
{
    if (!store)
        return std::nullopt;
    std::vector<QString> names;
    for (const auto &id : clipIds) {
        if (auto name = spokenClipName(store, id))
            names.push_back(*name);
    }
    if (names.empty())
        return std::nullopt;
    // The pair title needs exactly two ids that both have names. Two ids with one name, or three
    // ids, give the first name found.
    if (clipIds.size() == 2 && names.size() == 2)
        return ProductCopy::listenPanelTransitionTitle(names[0], names[1]);
    return names.front();
}
