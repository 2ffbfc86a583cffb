#pragma once

#include "models/home/home_layout_rules.h"

#include <QFrame>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

/// The actions the library card offers; each may be empty.
struct HomeLibraryActions
{
    std::function<void()> onProcessNow;
    std::function<void()> onStopProcessing;
    std::function<void()> onAddMusic;
};

/// "Your library": how far the library is prepared for mashups, with "Prepare my library for
/// mashups" and "Stop". Draws `libraryCardPlan` and sends nothing itself.
class HomeLibraryCard : public QFrame
{
    Q_OBJECT
public:
    explicit HomeLibraryCard(QWidget *parent = nullptr);
    /// Redraws only when what it shows changed; an unknown skip code is logged on every call that
    /// shows it.
    void setFacts(const LibraryCardFacts &facts, HomeLibraryActions actions);

private:
    void rebuild(const LibraryCardPlan &plan);
    [[nodiscard]] QWidget *itemWidget(const CoverageItem &item);
    [[nodiscard]] QPushButton *addMusicButton(bool filled);

    HomeLibraryActions m_actions;
    std::optional<LibraryCardPlan> m_plan;
    QWidget *m_headerButtonSlot = nullptr;
    QLabel *m_summary = nullptr;
    QProgressBar *m_bar = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyColumn = nullptr;
    QWidget *m_filledSlot = nullptr;
};

/// A determinate bar 6 high, filled to `fraction` (0 to 1).
[[nodiscard]] QProgressBar *homeProgressBar(double fraction, QWidget *parent);
