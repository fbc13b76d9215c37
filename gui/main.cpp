// Start-up: load the configuration, publish it as CONFIG, then hand the main thread to Qt.

#include "config/config_error.hpp"
#include "fallback/kirigami/kirigami_fallback.hpp"
#include "gui/configuration.hpp"
#include "gui/configuration_reader.hpp"
#include "gui/open_project_worker.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr const char* kRootDocument = "qrc:/qt/qml/de/oskelbrunn/ferndocket/gui/qml/main.qml";

// Exit status when the user interface cannot be loaded; the event loop would otherwise run
// without any window and never end.
constexpr int kUserInterfaceMissing = 2;

// Exit status when the operating system refuses to start the worker thread.
constexpr int kWorkerNotStarted = 3;

}  // namespace

int main(int argc, char* argv[]) {
    using namespace ferndocket;

    auto configuration = load_main_configuration();
    if (!configuration) {
        const std::string line =
            "Unable to read configuration file: " + format_config_error(configuration.error()) +
            "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    {
        std::unique_lock lock(CONFIG.lock);
        CONFIG.value = std::move(configuration).value();
    }

    // Detached and never joined: it serves requests until the process exits. Requests that the
    // models send before it runs wait in the channel.
    try {
        std::thread(run_worker_thread).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Unable to start the OpenProject worker thread: %s\n", error.what());
        return kWorkerNotStarted;
    }

    auto application = std::make_unique<QGuiApplication>(argc, argv);
    ensure_icon_theme();
    auto engine = std::make_unique<QQmlApplicationEngine>();
    prepare_qml_engine(*engine);
    engine->load(QUrl(QString::fromLatin1(kRootDocument)));
    if (engine->rootObjects().isEmpty()) {
        std::fprintf(stderr, "Unable to load the user interface from %s\n", kRootDocument);
        engine.reset();
        application.reset();
        return kUserInterfaceMissing;
    }
    application->exec();
    engine.reset();
    application.reset();
    return 0;
}
