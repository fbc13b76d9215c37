#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace ferndocket::kirigami {

// The colours of Kirigami.Theme, taken from the application palette and kept up to date with it.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor textColor READ textColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor disabledTextColor READ disabledTextColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor alternateBackgroundColor READ alternateBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor highlightColor READ highlightColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor highlightedTextColor READ highlightedTextColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor separatorColor READ separatorColor NOTIFY colorsChanged)

public:
    explicit Theme(QObject* parent = nullptr);

    // Colours of item views (the palette's Base/AlternateBase/Text roles), since our pages
    // use the theme for table cells.
    [[nodiscard]] QColor textColor() const;
    [[nodiscard]] QColor disabledTextColor() const;
    [[nodiscard]] QColor backgroundColor() const;
    [[nodiscard]] QColor alternateBackgroundColor() const;
    [[nodiscard]] QColor highlightColor() const;
    [[nodiscard]] QColor highlightedTextColor() const;
    // A faint line colour between text and window background, for borders between pages.
    [[nodiscard]] QColor separatorColor() const;

signals:
    void colorsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace ferndocket::kirigami
