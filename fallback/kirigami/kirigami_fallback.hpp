#pragma once

// Start-up helpers for the org.kde.kirigami QML module, whether it is the system's Kirigami or
// our own stand-in. Header-only, so that the same calls work when only the system module is used.

#include <QFileInfo>
#include <QIcon>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace ferndocket {

namespace detail {

inline bool icon_theme_installed(const QString& name) {
    const QStringList paths = QIcon::themeSearchPaths();
    return std::any_of(paths.begin(), paths.end(), [&](const QString& path) {
        return QFileInfo::exists(path + QLatin1Char('/') + name + QLatin1String("/index.theme"));
    });
}

}  // namespace detail

// Makes the freedesktop icons of the actions ("go-next", "document-save", ...) resolvable when
// no desktop environment chose an icon theme: without one, Qt only knows "hicolor", which holds
// none of them, and some platform plugins (offscreen) do not even search the system's icon
// folders. A theme chosen by the desktop is kept; breeze then only fills its gaps.
// Call after the QGuiApplication exists and before QML is loaded.
inline void ensure_icon_theme() {
    const QString preferred = QStringLiteral("breeze");
    if (!detail::icon_theme_installed(preferred)) {
        QStringList paths = QIcon::themeSearchPaths();
        const QStringList data_dirs =
            QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        for (const QString& data_dir : data_dirs) {
            const QString icons = data_dir + QLatin1String("/icons");
            if (!paths.contains(icons) && QFileInfo(icons).isDir()) {
                paths.append(icons);
            }
        }
        QIcon::setThemeSearchPaths(paths);
        if (!detail::icon_theme_installed(preferred)) {
            return;
        }
    }
    const QString hicolor = QStringLiteral("hicolor");
    const QString current = QIcon::themeName();
    if (current.isEmpty() || current == hicolor) {
        QIcon::setThemeName(preferred);
    } else {
        const QString fallback = QIcon::fallbackThemeName();
        if (fallback.isEmpty() || fallback == hicolor) {
            QIcon::setFallbackThemeName(preferred);
        }
    }
}

// Lets `engine` import the QML modules compiled into the program (ours and, where the system has
// no Kirigami, the org.kde.kirigami stand-in): they live under qrc:/qt/qml, which Qt before 6.5
// does not search by default.
inline void prepare_qml_engine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

}  // namespace ferndocket
