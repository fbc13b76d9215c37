/*
 * Exposes the Kirigami.Theme colours by reading the application palette on every property read, so
 * no colour is cached. The only state is an event filter on the application object, which turns
 * palette changes into a single colorsChanged signal for all properties.
 */
#include "fallback/kirigami/theme.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace ferndocket::kirigami {

namespace {

QColor palette_color(QPalette::ColorGroup group, QPalette::ColorRole role) {
    return QGuiApplication::palette().color(group, role);
}

QColor palette_color(QPalette::ColorRole role) {
    // Colours without a group come from the Active group.
    return palette_color(QPalette::Active, role);
}

}  // namespace

Theme::Theme(QObject* parent) : QObject(parent) {
    // The application object receives ApplicationPaletteChange whenever its palette changes,
    // also when the platform theme switches between light and dark.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Without an application object no filter is installed, so colorsChanged is never emitted.
        app->installEventFilter(this);
    }
}

QColor Theme::textColor() const {
    return palette_color(QPalette::Text);
}

QColor Theme::disabledTextColor() const {
    return palette_color(QPalette::Disabled, QPalette::Text);
}

QColor Theme::backgroundColor() const {
    return palette_color(QPalette::Base);
}

QColor Theme::alternateBackgroundColor() const {
    return palette_color(QPalette::AlternateBase);
}

QColor Theme::highlightColor() const {
    return palette_color(QPalette::Highlight);
}

QColor Theme::highlightedTextColor() const {
    return palette_color(QPalette::HighlightedText);
}

QColor Theme::separatorColor() const {
    const QColor text = palette_color(QPalette::WindowText);
    const QColor window = palette_color(QPalette::Window);
    constexpr double text_share = 0.2;
    // Each channel moves 20% of the way from the window colour towards the text colour: a white
    // window with black text gives grey 0.8.
    return QColor::fromRgbF(
        static_cast<float>(window.redF() + (text.redF() - window.redF()) * text_share),
        static_cast<float>(window.greenF() + (text.greenF() - window.greenF()) * text_share),
        static_cast<float>(window.blueF() + (text.blueF() - window.blueF()) * text_share));
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        emit colorsChanged();
    }
    // The base filter's result is returned, so the event still reaches its usual receivers.
    return QObject::eventFilter(watched, event);
}

}  // namespace ferndocket::kirigami
