import QtQuick
import QtQuick.Controls as QQC2

// The main window; its content (for us a PageRow filling it) brings its own header bar.
QQC2.ApplicationWindow {
}
