#pragma once

#include "models/mix/saved_mix.h"

#include <QDateTime>
#include <QFrame>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class HomeLayoutFollower;
class QVBoxLayout;

/// What the "Recent mixes" card shows.
struct HomeRecentMixesInputs
{
    std::vector<SavedMix> mixes;
    std::optional<QString> currentName;
    std::function<void(const QString &name)> onLoad;
    std::function<void()> onSeeAll;
    std::optional<QString> loadText;
    /// Given only for a failed load.
    std::function<void()> onRetry;
    bool loading = false;
    /// Local time, for the rows' ages.
    std::function<QDateTime()> now;
};

/// "No saved date", or the age of the last use (else of the update), then " · " and the theme.
[[nodiscard]] QString recentMixDetail(const SavedMix &mix, const QDateTime &now);

/// The newest saved mixes, the current one marked, the others opened with a tap.
class HomeRecentMixes : public QFrame
{
    Q_OBJECT
public:
    explicit HomeRecentMixes(QWidget *parent = nullptr);
    void setInputs(HomeRecentMixesInputs inputs);

private:
    void rebuild();
    [[nodiscard]] QWidget *row(const SavedMix &mix, const QDateTime &now);
    [[nodiscard]] QWidget *loadRow();

    /// What the card showed last: rebuilt only when it differs.
    [[nodiscard]] QStringList shownFacts() const;

    HomeRecentMixesInputs m_inputs;
    QStringList m_shown;
    bool m_built = false;
    HomeLayoutFollower *m_follower = nullptr;
    QVBoxLayout *m_column = nullptr;
};
