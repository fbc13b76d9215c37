#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

// How a page row shows its header bar: Kirigami.ApplicationHeaderStyle.Auto and friends.
namespace ferndocket::kirigami::application_header_style {
Q_NAMESPACE
QML_NAMED_ELEMENT(ApplicationHeaderStyle)

enum Style {
    Auto,     // titles and actions of the shown pages
    Titles,   // same as Auto in this module
    ToolBar,  // same as Auto in this module
    None,     // no header bar
};
Q_ENUM_NS(Style)

}  // namespace ferndocket::kirigami::application_header_style
