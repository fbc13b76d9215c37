#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace ferndocket::kirigami {

// The sizes of Kirigami.Units: a grid unit of one line of the application font, and spacings.
class Units : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int gridUnit READ gridUnit NOTIFY gridUnitChanged)
    Q_PROPERTY(int smallSpacing READ smallSpacing NOTIFY gridUnitChanged)
    Q_PROPERTY(int largeSpacing READ largeSpacing NOTIFY gridUnitChanged)

public:
    explicit Units(QObject* parent = nullptr);

    // Height of a line of the application font in pixels.
    [[nodiscard]] int gridUnit() const { return grid_unit_; }
    [[nodiscard]] int smallSpacing() const;
    [[nodiscard]] int largeSpacing() const;

signals:
    void gridUnitChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int grid_unit_;
};

}  // namespace ferndocket::kirigami
