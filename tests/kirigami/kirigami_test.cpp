// The org.kde.kirigami stand-in, driven through tests/kirigami/pages.qml: a window with a page
// row whose first page offers a shown, a hidden and a disabled action and pushes a second page.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtQuickTest/quicktest.h>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fallback/kirigami/kirigami_fallback.hpp"

namespace ferndocket {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- Qt application and warnings -------------------------------------------------------------

std::mutex warnings_mutex;
// The message handler may be called from any thread, so every access goes through warnings_mutex.
std::vector<std::string> warnings;

// Debug and info messages are dropped and every other type is kept. Because TearDown expects the
// list to be empty, any warning printed during a test makes that test fail.
void collect_warning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        return;
    }
    const std::lock_guard lock(warnings_mutex);
    warnings.push_back(message.toStdString());
}

// The vector is returned and emptied under one lock, so a message arriving at the same time is
// either returned or kept for the next call, never lost.
std::vector<std::string> take_warnings() {
    const std::lock_guard lock(warnings_mutex);
    return std::exchange(warnings, {});
}

// One QGuiApplication is built before the first test and destroyed after the last, and every test
// in the program shares it. ensure_icon_theme runs right after the application exists.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        ensure_icon_theme();
    }
    void TearDown() override { app_.reset(); }

private:
    // Qt requires argc and argv to stay valid for the whole life of the QGuiApplication. Keeping
    // them as members of the environment that owns app_ meets that rule.
    int argc_ = 1;
    char name_[16] = "kirigami_tests";
    // argv needs writable char pointers, so the program name lives in a char array instead of a
    // string literal.
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

// Registration happens during static initialisation, so the environment is in place before the
// tests run. GoogleTest takes ownership of the object.
[[maybe_unused]] auto* const qt_application =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

// --- Looking at the window ------------------------------------------------------------------

QRectF scene_rect(const QQuickItem* item) {
    // Items are mapped into window scene coordinates so that items under different parents can be
    // compared with each other.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// An item that is not visible ends the descent, so its whole subtree is skipped. A matching item
// still has its children searched.
void collect_shown(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& found) {
    if (!item->isVisible()) {
        return;
    }
    if (item->objectName() == name) {
        found.push_back(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collect_shown(child, name, found);
    }
}

// The shown items of that name below `root`, left to right.
std::vector<QQuickItem*> shown(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    collect_shown(root, name, found);
    // Items are ordered by the left edge of their scene rectangle. stable_sort keeps items with
    // equal left edges in tree order.
    std::stable_sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
        return scene_rect(a).left() < scene_rect(b).left();
    });
    return found;
}

// Lets pending layout passes run, so that geometry and order are final.
void settle(QQuickItem* item) {
    // This waits until the window has finished its pending polish. A timeout counts as a non-fatal
    // failure.
    EXPECT_TRUE(QQuickTest::qWaitForPolish(item->window()));
}

// Returns the text of every visible "pageTitle" item across all columns, left to right.
std::vector<QString> shown_titles(QQuickItem* row) {
    settle(row);
    std::vector<QString> titles;
    for (QQuickItem* label : shown(row, "pageTitle")) {
        titles.push_back(label->property("text").toString());
    }
    return titles;
}

// The defaulted equality lets ElementsAre compare whole buttons. PrintTo shows text, icon and
// enabled state when a comparison fails.
struct Button {
    QString text;
    QString icon;
    bool enabled;

    friend bool operator==(const Button&, const Button&) = default;
    friend void PrintTo(const Button& b, std::ostream* out) {
        *out << '{' << b.text.toStdString() << ", " << b.icon.toStdString() << ", "
             << (b.enabled ? "enabled" : "disabled") << '}';
    }
};

// icon.name is a grouped property that property() cannot reach, so it is evaluated as a QML
// expression in the button's own context.
QString icon_name(QQuickItem* button) {
    QQmlExpression expression(qmlContext(button), button, "icon.name");
    return expression.evaluate().toString();
}

// Buttons from every shown page land in one list, ordered by their horizontal position in the
// window.
std::vector<Button> shown_buttons(QQuickItem* row) {
    settle(row);
    std::vector<Button> buttons;
    for (QQuickItem* button : shown(row, "pageAction")) {
        buttons.push_back(
            {button->property("text").toString(), icon_name(button), button->isEnabled()});
    }
    return buttons;
}

// Returns the first visible action whose text matches, or nullptr. click() turns a nullptr into a
// fatal assertion.
QQuickItem* shown_button(QQuickItem* row, const QString& text) {
    for (QQuickItem* button : shown(row, "pageAction")) {
        if (button->property("text").toString() == text) {
            return button;
        }
    }
    return nullptr;
}

// Searches the item and all its descendants for an image whose status is 1 and whose implicit
// width is non-zero.
bool has_loaded_image(QQuickItem* item) {
    if (item->inherits("QQuickImage") && item->property("status").toInt() == 1 &&
        item->implicitWidth() > 0) {
        return true;
    }
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(), has_loaded_image);
}

// Items must not overlap: rectangles that touch at an edge are fine.
bool overlap(const QRectF& a, const QRectF& b) {
    // Both sides of the intersection must exceed half a pixel. Rectangles spanning x 0 to 10 and x
    // 10 to 20 intersect with zero width, so they do not count as overlapping.
    const QRectF common = a.intersected(b);
    return common.width() > 0.5 && common.height() > 0.5;
}

// The outer rectangle is widened by half a pixel on each side so that fractional layout positions
// do not cause false failures.
bool contains(const QRectF& outer, const QRectF& inner) {
    return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner);
}

// --- Fixture --------------------------------------------------------------------------------

class PageRowWindow : public ::testing::Test {
protected:
    // Old warnings are discarded and the collector is installed before the document loads, so
    // warnings raised while loading also count. A failed ASSERT here skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        take_warnings();
        previous_handler_ = qInstallMessageHandler(collect_warning);
        engine_ = std::make_unique<QQmlApplicationEngine>();
        prepare_qml_engine(*engine_);
        // The document must yield exactly one root object, and that object must be a window.
        engine_->load(QUrl("qrc:/kirigami_test/pages.qml"));
        ASSERT_EQ(engine_->rootObjects().size(), 1);
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().front());
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        // The window exposes the page row through its "pages" property, and every helper below
        // works on that row.
        row_ = window_->property("pages").value<QQuickItem*>();
        ASSERT_NE(row_, nullptr);
    }

    // The engine is destroyed and deferred deletions are flushed before the handler is restored,
    // so warnings raised during destruction are still collected and checked.
    void TearDown() override {
        engine_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qInstallMessageHandler(previous_handler_);
        EXPECT_THAT(take_warnings(), IsEmpty());
    }

    [[nodiscard]] int depth() const { return row_->property("depth").toInt(); }

    // findChild searches the window's whole object tree by objectName and returns nullptr if
    // nothing matches.
    [[nodiscard]] QQuickItem* content(const char* name) const {
        return window_->findChild<QQuickItem*>(name);
    }

    // Pending layout settles first so that the click lands on the item's final centre.
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        settle(item);
        const QPointF centre = scene_rect(item).center();
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void click_button(const QString& text) { click(shown_button(row_, text)); }

    // Calls the row's QML push(page, properties). If the call cannot be made, the failure is
    // recorded and an empty QVariant is returned.
    QVariant push(const QVariant& page, const QVariant& properties = {}) {
        QVariant result;
        EXPECT_TRUE(QMetaObject::invokeMethod(row_, "push", Q_RETURN_ARG(QVariant, result),
                                              Q_ARG(QVariant, page), Q_ARG(QVariant, properties)));
        return result;
    }

    QVariant pop() {
        QVariant result;
        EXPECT_TRUE(QMetaObject::invokeMethod(row_, "pop", Q_RETURN_ARG(QVariant, result)));
        return result;
    }

    // Waits until the row has taken the new window size, so later layout checks see the resized
    // geometry.
    void resize(int width, int height) {
        window_->resize(width, height);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return row_->width() == width && row_->height() == height; }));
    }

    // Reads the overview page's actions list by position. Index 1 is the action that starts
    // hidden.
    QObject* overview_action(int index) {
        QQmlListReference actions(content("overviewPage"), "actions");
        return actions.at(index);
    }

    // Every shown page sits in its own column; its header part holds its title and buttons
    // without overlaps, and its content fills the column below the header.
    void expect_tidy_layout(const std::vector<const char*>& contents) {
        // Headers are paired with the content names by position, left to right, so `contents` must
        // list the pages in column order.
        settle(row_);
        const QRectF window_rect(0, 0, window_->width(), window_->height());
        const auto headers = shown(row_, "pageHeader");
        ASSERT_EQ(headers.size(), contents.size());
        for (std::size_t i = 0; i < headers.size(); ++i) {
            SCOPED_TRACE(contents[i]);
            const QRectF header = scene_rect(headers[i]);
            EXPECT_TRUE(contains(window_rect, header));
            EXPECT_DOUBLE_EQ(header.top(), 0);
            // Every header must match the first header's height and be at least one grid unit
            // tall.
            EXPECT_DOUBLE_EQ(header.height(), scene_rect(headers.front()).height());
            EXPECT_GE(header.height(), window_->property("gridUnit").toInt());

            std::vector<QRectF> parts;
            for (QQuickItem* item : shown(headers[i], "pageTitle")) {
                parts.push_back(scene_rect(item));
            }
            // Each header must show exactly one title. Its action buttons then join the list of
            // parts that are checked for containment, non-zero width and pairwise overlap.
            ASSERT_EQ(parts.size(), 1u);
            for (QQuickItem* item : shown(headers[i], "pageAction")) {
                parts.push_back(scene_rect(item));
            }
            for (std::size_t a = 0; a < parts.size(); ++a) {
                EXPECT_TRUE(contains(header, parts[a])) << a;
                EXPECT_GT(parts[a].width(), 0) << a;
                for (std::size_t b = a + 1; b < parts.size(); ++b) {
                    EXPECT_FALSE(overlap(parts[a], parts[b])) << a << " and " << b;
                }
            }

            QQuickItem* page_content = content(contents[i]);
            ASSERT_NE(page_content, nullptr);
            const QRectF body = scene_rect(page_content);
            // The content sits directly below its header, reaches the bottom of the window and
            // spans exactly the header's horizontal extent.
            EXPECT_DOUBLE_EQ(body.top(), header.bottom());
            EXPECT_DOUBLE_EQ(body.bottom(), window_rect.bottom());
            EXPECT_DOUBLE_EQ(body.left(), header.left());
            EXPECT_DOUBLE_EQ(body.right(), header.right());
            if (i > 0) {
                const QRectF before = scene_rect(headers[i - 1]);
                EXPECT_GE(header.left(), before.right());
                EXPECT_LE(header.left() - before.right(), 1.0);  // the separator line
            }
        }
        // With the first column starting at 0 and the last ending at the window's right edge, the
        // columns together cover the full width.
        EXPECT_DOUBLE_EQ(scene_rect(headers.front()).left(), 0);
        EXPECT_DOUBLE_EQ(scene_rect(headers.back()).right(), window_rect.right());
    }

    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
    QQuickItem* row_ = nullptr;
    QtMessageHandler previous_handler_ = nullptr;
};

// --- Window, header and actions -------------------------------------------------------------

TEST_F(PageRowWindow, OpensWithTheInitialPageTitleAndVisibleActions) {
    // These values come from the loaded document.
    EXPECT_EQ(window_->width(), 1280);
    EXPECT_EQ(window_->height(), 720);
    EXPECT_EQ(window_->minimumWidth(), 900);
    EXPECT_EQ(window_->minimumHeight(), 500);
    EXPECT_EQ(window_->title(), "Pages");
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(row_->property("currentItem").value<QQuickItem*>(), content("overviewPage"));

    // The hidden action has no button. The disabled save action is still shown, with its button
    // disabled.
    EXPECT_THAT(shown_titles(row_), ElementsAre("Übersicht"));
    EXPECT_THAT(shown_buttons(row_), ElementsAre(Button{"Details anzeigen", "go-next", true},
                                                 Button{"Speichern", "document-save", false}));
}

TEST_F(PageRowWindow, ActionButtonsShowTheirThemeIcons) {
    for (QQuickItem* button : shown(row_, "pageAction")) {
        SCOPED_TRACE(button->property("text").toString().toStdString());
        // Icons load asynchronously, so each button gets up to 2000 ms for its image to appear.
        EXPECT_TRUE(QTest::qWaitFor([&] { return has_loaded_image(button); }, 2000));
    }
}

TEST_F(PageRowWindow, ButtonsFollowTheStateOfTheirActions) {
    // Clicking the disabled button must leave the document's saveCount unchanged.
    click_button("Speichern");
    EXPECT_EQ(window_->property("saveCount").toInt(), 0) << "a disabled action must not trigger";

    window_->setProperty("saveEnabled", true);
    EXPECT_THAT(shown_buttons(row_), ElementsAre(Button{"Details anzeigen", "go-next", true},
                                                 Button{"Speichern", "document-save", true}));
    click_button("Speichern");
    EXPECT_EQ(window_->property("saveCount").toInt(), 1);

    // Once made visible, the hidden action appears between the other two, following the order of
    // the actions list.
    QObject* hidden = overview_action(1);
    ASSERT_NE(hidden, nullptr);
    hidden->setProperty("visible", true);
    EXPECT_THAT(shown_buttons(row_), ElementsAre(Button{"Details anzeigen", "go-next", true},
                                                 Button{"Verborgen", "edit-delete", true},
                                                 Button{"Speichern", "document-save", true}));
    hidden->setProperty("visible", false);
    EXPECT_EQ(shown_buttons(row_).size(), 2u);
}

TEST_F(PageRowWindow, PushesAComponentPageBesideTheFirstAndPopsItAgain) {
    // After the push, the overview no longer shows "Details anzeigen", and the second column
    // offers "Details ausblenden".
    click_button("Details anzeigen");
    ASSERT_EQ(depth(), 2);
    EXPECT_TRUE(row_->property("isDetailsPagePushed").toBool());
    EXPECT_THAT(shown_titles(row_), ElementsAre("Übersicht", "Details"));
    EXPECT_THAT(shown_buttons(row_),
                ElementsAre(Button{"Speichern", "document-save", false},
                            Button{"Details ausblenden", "go-previous", true}));
    // The QPointer turns null once the page is deleted, so it can detect the page's destruction
    // later.
    const QPointer<QQuickItem> details = row_->property("currentItem").value<QQuickItem*>();
    ASSERT_FALSE(details.isNull());
    EXPECT_EQ(details->objectName(), "detailsPage");

    click_button("Details ausblenden");
    EXPECT_EQ(depth(), 1);
    EXPECT_FALSE(row_->property("isDetailsPagePushed").toBool());
    EXPECT_THAT(shown_titles(row_), ElementsAre("Übersicht"));
    EXPECT_THAT(shown_buttons(row_), ElementsAre(Button{"Details anzeigen", "go-next", true},
                                                 Button{"Speichern", "document-save", false}));
    // Deletion of the popped page is deferred, so the posted delete events are flushed before the
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(details.isNull()) << "a page created by the row is destroyed when popped";

    // A second push builds a fresh page from the component.
    click_button("Details anzeigen");
    EXPECT_THAT(shown_titles(row_), ElementsAre("Übersicht", "Details"));
}

// The layout is checked with one and two pages, both at the default size and at 900 by 500, which
// is the window's minimum size.
TEST_F(PageRowWindow, LayoutIsTidyInEveryState) {
    {
        SCOPED_TRACE("one page");
        expect_tidy_layout({"overviewContent"});
    }
    click_button("Details anzeigen");
    {
        SCOPED_TRACE("two pages");
        expect_tidy_layout({"overviewContent", "detailsContent"});
    }
    resize(900, 500);
    {
        SCOPED_TRACE("two pages, smallest window");
        expect_tidy_layout({"overviewContent", "detailsContent"});
    }
    click_button("Details ausblenden");
    {
        SCOPED_TRACE("one page, smallest window");
        expect_tidy_layout({"overviewContent"});
    }
}

// This page is created here and owned by the unique_ptr, not by the row. Popping it must detach it
// without deleting it, because the unique_ptr deletes it again at the end of the test.
TEST_F(PageRowWindow, ItemPagesStayWithTheirOwnerWhenPopped) {
    QQmlComponent component(engine_.get());
    component.setData(
        "import org.kde.kirigami as Kirigami\n"
        "Kirigami.Page { title: \"Extra\"; property int answer: 0 }\n",
        QUrl("qrc:/kirigami_test/extra.qml"));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    const std::unique_ptr<QObject> page(component.create());
    ASSERT_NE(page, nullptr);

    const QVariant item = QVariant::fromValue(page.get());
    // The properties map is applied to an item that is pushed, so answer becomes 42.
    EXPECT_EQ(push(item, QVariantMap{{"answer", 42}}).value<QObject*>(), page.get());
    EXPECT_EQ(page->property("answer").toInt(), 42);
    EXPECT_EQ(push(item).value<QObject*>(), page.get());
    EXPECT_EQ(depth(), 2) << "an item already on the row is not added twice";
    EXPECT_THAT(shown_titles(row_), ElementsAre("Übersicht", "Extra"));

    EXPECT_EQ(pop().value<QObject*>(), page.get());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(depth(), 1);
    // The popped item has no parent item after the deferred deletions, which shows that it was
    // detached and not destroyed.
    EXPECT_EQ(qobject_cast<QQuickItem*>(page.get())->parentItem(), nullptr);
    EXPECT_THAT(shown_titles(row_), ElementsAre("Übersicht"));

    // Popping with only the first page left returns null and leaves the row unchanged.
    EXPECT_EQ(pop().value<QObject*>(), nullptr);
    EXPECT_EQ(depth(), 1) << "the first page stays";
    EXPECT_THAT(shown_titles(row_), ElementsAre("Übersicht"));

    // When a component is pushed, the row creates the page itself and applies the initial
    // properties to it.
    EXPECT_EQ(
        push(QVariant::fromValue<QObject*>(&component), QVariantMap{{"title", "Aus Komponente"}})
            .value<QQuickItem*>()
            ->property("title")
            .toString(),
        "Aus Komponente");
    EXPECT_THAT(shown_titles(row_), ElementsAre("Übersicht", "Aus Komponente"));
}

TEST_F(PageRowWindow, HeaderStyleNoneLeavesTheWholeHeightToThePages) {
    QObject* tool_bar = row_->property("globalToolBar").value<QObject*>();
    ASSERT_NE(tool_bar, nullptr);
    EXPECT_EQ(tool_bar->property("style").toInt(), 0);  // Auto, as the document sets it

    tool_bar->setProperty("style", 3);  // None
    EXPECT_THAT(shown_titles(row_), IsEmpty());
    EXPECT_THAT(shown_buttons(row_), IsEmpty());
    // Without a header, the overview content fills the whole 1280 by 720 window from the origin.
    EXPECT_EQ(scene_rect(content("overviewContent")), QRectF(0, 0, 1280, 720));
}

// --- Theme and units ------------------------------------------------------------------------

// Restores the application palette and font that a test changes.
class ApplicationLook {
public:
    // The palette and font are saved on construction and restored on destruction, so even a
    // failing test leaves the shared application as it found it.
    ApplicationLook() : palette_(QGuiApplication::palette()), font_(QGuiApplication::font()) {}
    ~ApplicationLook() {
        QGuiApplication::setPalette(palette_);
        QGuiApplication::setFont(font_);
    }

private:
    QPalette palette_;
    QFont font_;
};

TEST_F(PageRowWindow, ThemeColoursFollowTheApplicationPalette) {
    const ApplicationLook restore;
    // Each window colour property must track its palette role: textColor follows Text,
    // backgroundColor follows Base, alternateBackgroundColor follows AlternateBase and
    // highlightColor follows Highlight.
    const auto expect_palette = [&](const QPalette& palette) {
        EXPECT_EQ(window_->property("textColor").value<QColor>(), palette.color(QPalette::Text));
        EXPECT_EQ(window_->property("backgroundColor").value<QColor>(),
                  palette.color(QPalette::Base));
        EXPECT_EQ(window_->property("alternateBackgroundColor").value<QColor>(),
                  palette.color(QPalette::AlternateBase));
        EXPECT_EQ(window_->property("highlightColor").value<QColor>(),
                  palette.color(QPalette::Highlight));
    };
    {
        SCOPED_TRACE("start-up palette");
        expect_palette(QGuiApplication::palette());
    }

    QPalette changed = QGuiApplication::palette();
    changed.setColor(QPalette::Text, QColor("#102030"));
    changed.setColor(QPalette::Base, QColor("#fafaf0"));
    changed.setColor(QPalette::AlternateBase, QColor("#eeeee0"));
    changed.setColor(QPalette::Highlight, QColor("#3daee9"));
    QGuiApplication::setPalette(changed);
    {
        SCOPED_TRACE("changed palette");
        expect_palette(changed);
    }
    // Comparing with the literal colour as well shows that the new value really arrived, instead
    // of two stale values that happen to match.
    EXPECT_EQ(window_->property("highlightColor").value<QColor>(), QColor("#3daee9"));
}

TEST_F(PageRowWindow, GridUnitIsTheLineHeightOfTheApplicationFont) {
    const ApplicationLook restore;
    const int start = window_->property("gridUnit").toInt();
    EXPECT_GT(start, 0);
    // gridUnit must equal the font-metrics line height of the application font. It must also
    // update as soon as the font changes, with no wait in between.
    EXPECT_EQ(start, QFontMetrics(QGuiApplication::font()).height());

    QFont larger = QGuiApplication::font();
    larger.setPixelSize(40);
    QGuiApplication::setFont(larger);
    const int grown = window_->property("gridUnit").toInt();
    EXPECT_EQ(grown, QFontMetrics(larger).height());
    EXPECT_GT(grown, start);
}

// --- Icon theme -----------------------------------------------------------------------------

TEST(IconTheme, ActionIconsAreFoundAfterStartUp) {
    // This relies on the ensure_icon_theme call made when the application started.
    for (const char* name : {"go-next", "go-previous", "document-save"}) {
        EXPECT_TRUE(QIcon::hasThemeIcon(name))
            << name << " in theme " << QIcon::themeName().toStdString();
    }
}

// Per the expectations below, a theme chosen by the desktop is kept and the fallback theme is set
// to breeze, while a theme named hicolor is replaced by breeze. The original names are restored at
// the end.
TEST(IconTheme, ThemeChosenByTheDesktopIsKept) {
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();

    QIcon::setThemeName("Adwaita");
    QIcon::setFallbackThemeName("hicolor");
    ensure_icon_theme();
    EXPECT_EQ(QIcon::themeName(), "Adwaita");
    EXPECT_EQ(QIcon::fallbackThemeName(), "breeze");

    QIcon::setThemeName("hicolor");
    ensure_icon_theme();
    EXPECT_EQ(QIcon::themeName(), "breeze");

    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
}

}  // namespace
}  // namespace ferndocket
