// The QML module as the engine finds it: its definition and documents in the resources, and the
// five types that its import gives.

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

#include "fallback/kirigami/kirigami_fallback.hpp"

namespace ferndocket {
namespace {

// Resource prefix under which the module's qmldir and its qml/ documents are compiled in;
// resource() appends a relative name to it.
constexpr const char* kModuleRoot = ":/qt/qml/de/oskelbrunn/ferndocket/gui/";

QByteArray resource(const char* name) {
    QFile file(QLatin1String(kModuleRoot) + QLatin1String(name));
    // A resource that cannot be opened yields the marker "<missing>", so the equality check shows
    // a readable mismatch and the startsWith check below fails.
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

TEST(QmlModule, ServesItsDefinitionAndDocumentsFromTheResources) {
    // The qmldir must match byte for byte, so the module name, its two document types and its
    // versions are fixed here.
    EXPECT_EQ(resource("qmldir"),
              "module de.oskelbrunn.ferndocket.gui\n"
              "optional plugin de_oskelbrunn_ferndocket_gui\n"
              "classname de_oskelbrunn_ferndocket_gui_plugin\n"
              "typeinfo plugin.qmltypes\n"
              "prefer :/qt/qml/de/oskelbrunn/ferndocket/gui/\n"
              "TableCell 1.0 qml/TableCell.qml\n"
              "ProtoInvoicesPage 1.0 qml/ProtoInvoicesPage.qml\n");
    for (const char* document :
         {"qml/main.qml", "qml/ProtoInvoicesPage.qml", "qml/TableCell.qml"}) {
        // The name of the document is streamed into the failure message, so a failure says which
        // document lacks the line.
        EXPECT_TRUE(resource(document).startsWith("import QtQuick\n")) << document;
    }
}

TEST(QmlModule, ImportGivesTheModelsAndComponents) {
    QQmlEngine engine;
    // The engine is prepared before setData, because setData compiles the snippet and resolves its
    // import at once.
    prepare_qml_engine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQml
import de.oskelbrunn.ferndocket.gui 1.0
QtObject {
    property QtObject ranges: ExportRangesModel {}
    property QtObject invoices: InvoicesModel {}
    property QtObject timeEntries: TimeEntriesModel {}
    property Component cell: Component { TableCell {} }
    property Component page: Component { ProtoInvoicesPage {} }
}
)",
                      QUrl(QStringLiteral("qrc:/module_test/import.qml")));
    // Checking isReady first means that an import or type that does not resolve reports the
    // engine's error text instead of a null object.
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr);
    // Only the three model properties are checked as objects; the two Component properties only
    // have to compile, and isReady above already shows that.
    for (const char* name : {"ranges", "invoices", "timeEntries"}) {
        EXPECT_NE(object->property(name).value<QObject*>(), nullptr) << name;
    }
}

}  // namespace
}  // namespace ferndocket
