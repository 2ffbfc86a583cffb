/*
 * Checks the ways a message panel can end: by a button, by the Return key or by being closed. The
 * fixture builds panels whose button actions and close handler all append to one list, so a test
 * compares the order of calls as well as their presence. Whether a panel is still open is read
 * from the list that MessagePanel keeps.
 */
#include "ui/message_panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// sendEvent delivers the key before it returns and needs no keyboard focus, so the outcome can be
// checked on the next line.
void pressReturn(QWidget *widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// The pointer is used as a value to search for and is not followed, so asking about a panel that
// has already closed is fine.
bool isOpen(MessagePanel *panel)
{
    const auto &open = MessagePanel::open();
    return std::find(open.begin(), open.end(), panel) != open.end();
}

} // namespace

class MessagePanels : public ::testing::Test
{
protected:
    MessagePanel *make(std::optional<std::string> checkbox, std::optional<std::string> note,
                       std::vector<std::pair<std::string, bool>> titles)
    {
        std::vector<MessagePanel::Button> buttons;
        // The title is copied into each action because the list of titles is gone once make
        // returns, while the actions run later.
        for (const auto &[title, isDefault] : titles)
            buttons.push_back({title, isDefault, [this, title = title](bool checked) {
                                   events.push_back(title + (checked ? " checked" : " unchecked"));
                               }});
        auto *panel = new MessagePanel("Remove it?", "Body <b>text</b>", checkbox, note, std::move(buttons));
        panel->onClose = [this] { events.push_back("close"); };
        panel->present();
        return panel;
    }
    std::vector<std::string> events;
};

TEST_F(MessagePanels, TheBoxStateReachesTheActionAfterTheCloseHandler)
{
    MessagePanel *panel = make("Also remove library data", "A note", {{"Cancel", false}, {"Uninstall", true}});
    ASSERT_TRUE(isOpen(panel));
    ASSERT_NE(panel->checkbox(), nullptr);
    EXPECT_NE(panel->findChild<QLabel *>(QStringLiteral("messagePanelNote")), nullptr);
    panel->checkbox()->setChecked(true);
    panel->buttonWidgets()[1]->click();
    // The close handler must come first: by the time an action runs, its panel already counts as
    // closed.
    EXPECT_EQ(events, (std::vector<std::string>{"close", "Uninstall checked"}));
    EXPECT_FALSE(isOpen(panel));

    // With no checkbox the action receives false, the same as an unticked box.
    MessagePanel *plain = make(std::nullopt, std::nullopt, {{"OK", true}});
    plain->buttonWidgets()[0]->click();
    EXPECT_EQ(events.back(), "OK unchecked");
}

TEST_F(MessagePanels, ANoteWithoutABoxIsNotShownAndTextsArePlain)
{
    MessagePanel *panel = make(std::nullopt, "A note", {{"OK", true}});
    EXPECT_EQ(panel->checkbox(), nullptr);
    EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("messagePanelNote")), nullptr);
    const auto *body = panel->findChild<QLabel *>(QStringLiteral("messagePanelBody"));
    ASSERT_NE(body, nullptr);
    // The body contains a <b> tag; plain text format makes it appear as typed instead of as bold.
    EXPECT_EQ(body->textFormat(), Qt::PlainText);
    EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);
    panel->close();
}

TEST_F(MessagePanels, ReturnPressesOnlyTheDefaultButton)
{
    // With no default button, Return must neither pick the first one nor close the panel.
    MessagePanel *none = make(std::nullopt, std::nullopt, {{"A", false}, {"B", false}});
    pressReturn(none);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(isOpen(none));
    none->close();
    // Closing the first panel has recorded "close", which would otherwise show up in the second
    // half's comparison.
    events.clear();

    MessagePanel *quit = make(std::nullopt, std::nullopt, {{"Cancel", false}, {"Quit", true}});
    pressReturn(quit);
    EXPECT_EQ(events, (std::vector<std::string>{"close", "Quit unchecked"}));
}

TEST_F(MessagePanels, TheCloseControlRunsTheCloseHandlerOnlyAndPanelsAreIndependent)
{
    MessagePanel *first = make(std::nullopt, std::nullopt, {{"OK", true}});
    MessagePanel *second = make(std::nullopt, std::nullopt, {{"OK", true}});
    EXPECT_TRUE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    first->close();
    // No button title is recorded, so closing a panel does not stand in for its default button.
    EXPECT_EQ(events, std::vector<std::string>{"close"});
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    EXPECT_TRUE(second->isVisible());
    second->close();
    EXPECT_EQ(events, (std::vector<std::string>{"close", "close"}));
}
