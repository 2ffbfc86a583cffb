/*
 * Builds the credits page, the open-source licence page and the entries that lead to them: a
 * licence tile and the collapsible About block. A tap on the tile runs prepareOssLicenses first
 * and only then creates LicensePage, which reads the registry once, in its constructor. The page
 * goes to the tile's own openPage function if one was set, otherwise to the nearest navigator. The
 * credits page and the About block each hold such a tile, so both reach the licences by the same
 * path.
 */
#include "widgets/diagnostics/licenses_pages.h"

#include "kit/license_registry.h"
#include "services/diagnostics/oss_licenses.h"
#include "widgets/kit/busy_spinner.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/page_title_bar.h"
#include "widgets/kit/plain_text.h"
#include "widgets/links/url_opener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

// A const at namespace scope is private to its source file by default, so the definition needs
// external linkage as well for this declaration to find it.
extern const char *const kModelPageUrlText;

namespace {

QLabel *wrapped(const QString &text, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString creditsModelPageUrl()
{
    return QString::fromUtf8(kModelPageUrlText);
}

// Makes one bold line of package names and one selectable text per registry entry, all at
// construction; an entry registered later does not appear on a page already built.
LicensePage::LicensePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("oss-license-page"));
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(makePageTitleBar(this, QStringLiteral("Open-source licenses"), QStringLiteral("oss-license-back")));
    auto *scroll = new QScrollArea(this);
    // Lets the list follow the width of the view, so the wrapped labels can break their lines to
    // fit it.
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    auto *column = new QVBoxLayout(list);
    // Numbers the object names so that both labels of an entry share a suffix: the first entry
    // gets oss-license-packages-0 and oss-license-text-0.
    int index = 0;
    for (const LicenseEntry &entry : LicenseRegistry::collect()) {
        QLabel *names = wrapped(entry.packages.join(QStringLiteral(", ")), list);
        names->setObjectName(QStringLiteral("oss-license-packages-%1").arg(index));
        QFont bold = names->font();
        bold.setBold(true);
        names->setFont(bold);
        column->addWidget(names);
        QLabel *text = makeSelectableLabel(entry.text, list);
        text->setObjectName(QStringLiteral("oss-license-text-%1").arg(index));
        text->setWordWrap(true);
        column->addWidget(text);
        ++index;
    }
    column->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
}

OssLicensesTile::OssLicensesTile(const QString &key, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *line = new QHBoxLayout;
    m_entry = linkButton(QStringLiteral("Open-source licenses"), this);
    m_entry->setObjectName(key);
    line->addWidget(m_entry, 1, Qt::AlignLeft);
    m_progress = new BusySpinner(20, this);
    line->addWidget(m_progress);
    column->addLayout(line);
    m_failure = makePlainLabel(QStringLiteral("Couldn't load the licenses. Try again."), this);
    m_failure->setObjectName(key + QStringLiteral("-failed"));
    column->addWidget(m_failure);
    connect(m_entry, &QPushButton::clicked, this, &OssLicensesTile::tap);
    refresh();
}

// Derives the tile's look from m_loading and m_failed, so call it after changing either.
void OssLicensesTile::refresh()
{
    m_entry->setEnabled(!m_loading);
    m_progress->setVisible(m_loading);
    m_failure->setVisible(m_failed);
}

void OssLicensesTile::tap()
{
    m_loading = true;
    m_failed = false;
    refresh();
    try {
        // Has to come before the page is made, because LicensePage reads the registry in its
        // constructor. If it throws a std::exception, no page is created and the failure text
        // appears.
        prepareOssLicenses();
        // Made without a parent, and nothing here deletes it: the receiver, m_openPage or the
        // navigator, has to take it over.
        auto *page = new LicensePage;
        if (m_openPage)
            m_openPage(page);
        else
            pushOnNearestNavigator(this, page);
    } catch (const std::exception &) {
        m_failed = true;
    }
    m_loading = false;
    refresh();
}

CreditsPage::CreditsPage(OverlayLayer *overlay, QWidget *parent)
    : QWidget(parent)
    , m_overlay(overlay)
{
    setObjectName(QStringLiteral("credits-page-root"));
    auto *outer = new QHBoxLayout(this);
    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("credits-page"));
    // The cap works with the stretch factors 1, 100 and 1 below: the list takes nearly all the
    // width until it reaches 720, then the rest is shared by the two sides. At 1000 wide, leaving
    // margins and spacing aside, 280 remain and each side gets 140, so the list stays centred.
    list->setMaximumWidth(720);
    outer->addStretch(1);
    outer->addWidget(list, 100);
    outer->addStretch(1);
    auto *column = new QVBoxLayout(list);
    column->addWidget(makePageTitleBar(this, QStringLiteral("Credits & licenses"), QStringLiteral("credits-back")));
    column->addWidget(wrapped(QStringLiteral("Songs and samples marked \"Made by Tavolune\" were made with AI music "
                                             "models, and their artist names are made up."),
                              list));
    column->addWidget(wrapped(QStringLiteral("Songs made with MiniMax-Music3."), list));
    column->addWidget(wrapped(QStringLiteral("Songs made with YuE2 (%1).").arg(creditsModelPageUrl()), list));
    column->addWidget(wrapped(QStringLiteral("Tavolune is built with open-source software."), list));
    column->addWidget(new OssLicensesTile(QStringLiteral("credits-open-source-licences"), list));
    QPushButton *more = linkButton(QStringLiteral("More credits"), list);
    more->setObjectName(QStringLiteral("credits-more-credits"));
    column->addWidget(more, 0, Qt::AlignLeft);
    column->addStretch(1);
    connect(more, &QPushButton::clicked, this, [this] {
        const QString address = webBase() + QStringLiteral("/credits");
        // Also ends quietly when the address did not open but there is no overlay to say so;
        // m_overlay is a QPointer and turns null if the layer is destroyed while the page is open.
        if (UrlOpener::open(address) || !m_overlay)
            return;
        const QUrl url(address);
        MessageBarSpec spec;
        // RemoveScheme drops the scheme and its colon but leaves the two slashes before the host;
        // mid(2) cuts those, so the sentence shows a bare host and path.
        spec.text = QStringLiteral("Couldn't open ") + url.toString(QUrl::RemoveScheme).mid(2)
                    + QStringLiteral(" in your browser.");
        spec.key = QStringLiteral("credits-open-failed-snackbar");
        m_overlay->showMessageBar(std::move(spec));
    });
}

void openCreditsPage(QWidget *context, OverlayLayer *overlay)
{
    pushOnNearestNavigator(context, new CreditsPage(overlay));
}

OssLicensesSection::OssLicensesSection(OverlayLayer *overlay, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings-about"));
    auto *column = new QVBoxLayout(this);
    auto *header = new QToolButton(this);
    header->setObjectName(QStringLiteral("settings-about-toggle"));
    header->setText(QStringLiteral("About"));
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(Qt::RightArrow);
    column->addWidget(header);
    auto *body = new QWidget(this);
    auto *bodyColumn = new QVBoxLayout(body);
    QPushButton *credits = linkButton(QStringLiteral("Credits & licenses"), body);
    credits->setObjectName(QStringLiteral("settings-credits"));
    bodyColumn->addWidget(credits, 0, Qt::AlignLeft);
    bodyColumn->addWidget(new OssLicensesTile(QStringLiteral("settings-open-source-licences"), body));
    // Hidden explicitly to match the unchecked header and its right arrow; from here on the toggle
    // handler keeps body and arrow in step.
    body->hide();
    column->addWidget(body);
    connect(header, &QToolButton::toggled, body, [header, body](bool open) {
        body->setVisible(open);
        header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    // The overlay is passed on as it was given, so it has to be null or still exist when the link
    // is clicked.
    connect(credits, &QPushButton::clicked, this, [this, overlay] { openCreditsPage(this, overlay); });
}
