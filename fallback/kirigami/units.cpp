/*
 * Derives the Kirigami.Units spacings from the application font's line height. The height is kept
 * as grid_unit_ and refreshed through an event filter on the application when the font changes.
 */
#include "fallback/kirigami/units.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <algorithm>

namespace ferndocket::kirigami {

namespace {

int font_line_height() {
    return QFontMetrics(QGuiApplication::font()).height();
}

}  // namespace

Units::Units(QObject* parent) : QObject(parent), grid_unit_(font_line_height()) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

int Units::smallSpacing() const {
    // A quarter of the grid unit, rounded to the nearest integer with halves going up and never
    // below 1: 17 gives 4, 18 gives 5.
    return std::max(1, (grid_unit_ + 2) / 4);
}

int Units::largeSpacing() const {
    return 2 * smallSpacing();
}

bool Units::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationFontChange) {
        const int height = font_line_height();
        // Signals only when the line height actually changes.
        if (height != grid_unit_) {
            grid_unit_ = height;
            emit gridUnitChanged();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ferndocket::kirigami
