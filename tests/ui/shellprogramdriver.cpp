// Loaded into the real halvoro binary by Qt itself (QT_LOAD_TESTABILITY=1 makes QApplication
// load libqttestability and call qt_testability_init), so the program under test is the
// installed one, its own main() included. It does what a user would: connect to 127.0.0.1
// through the dialog (at the port in $HALVORO_DRIVER_TCP_PORT when set, else the dialog's own),
// then, when $HALVORO_DRIVER_RECORD_DIR is set, set the interval to 0.1 s and start recording
// into that folder. It tells the test where it got on standard error:
// With $HALVORO_DRIVER_CLOSE_FILE set, once that file exists it closes the main window as a user
// does, then tells and closes every message box that comes up until the program ends.
//   DRIVER CONNECTED <epoch ms>   connected, and nothing more to do (no folder to record into)
//   DRIVER RECORDING <epoch ms>   recording has been switched on
//   DRIVER CLOSED                 the main window has been closed
//   DRIVER BOX <title>|<text>     a message box (the text's line breaks as spaces), closed
//   DRIVER FAILED <why>
// Only widgets by object name and Qt's own classes: nothing of the program is linked in.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

void say(const QString &line)
{
    std::fprintf(stderr, "DRIVER %s\n", qPrintable(line));
    std::fflush(stderr);
}

// A shown widget of that name: names repeat across forms (the chart's hidden settings dialog
// has a "btnSure" of its own), so only a visible one counts.
template <typename T>
T *visibleChild(const char *name)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (!w->isVisible())
            continue;
        for (T *child : w->findChildren<T *>(QString::fromLatin1(name))) {
            if (child->isVisible())
                return child;
        }
    }
    return nullptr;
}

// One step a tick until it reports done; a step that takes too long fails the drive.
class Drive : public QObject
{
public:
    explicit Drive(QObject *parent) : QObject(parent)
    {
        clock.start();
        connect(&tick, &QTimer::timeout, this, &Drive::step);
        tick.start(50);
    }

private:
    void fail(const QString &why)
    {
        say(QStringLiteral("FAILED ") + why);
        tick.stop();
    }

    // After the recording has started: the main window closed on the test's word, then every
    // box that comes up told and closed.
    void closeAndAnswer()
    {
        if (stage == 4) {
            if (!QFile::exists(qEnvironmentVariable("HALVORO_DRIVER_CLOSE_FILE")))
                return;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *main = qobject_cast<QMainWindow *>(w); main && main->isVisible())
                    main->close();
            }
            say(QStringLiteral("CLOSED"));
            ++stage;
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            say(QStringLiteral("BOX %1|%2")
                    .arg(box->windowTitle(),
                         box->text().replace(QLatin1Char('\n'), QLatin1Char(' '))));
            box->button(QMessageBox::Ok)->click();
        }
    }

    void step()
    {
        if (stage >= 4) {
            closeAndAnswer();
            return;
        }
        if (clock.elapsed() > 30000) {
            QStringList shown;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->isVisible())
                    shown << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ')
                                 + w->windowTitle();
            }
            fail(QStringLiteral("stuck at step %1 (%2); shown: %3")
                     .arg(stage)
                     .arg(lastSeen, shown.join(", ")));
            return;
        }
        auto *connectButton = visibleChild<QPushButton>("btnSelectCommPort");
        if (!connectButton)
            return;
        switch (stage) {
        case 0:
            idleText = connectButton->text();
            connectButton->click();
            ++stage;
            break;
        case 1: {
            // The connection dialog: the shown window with the address field (which is itself
            // hidden while the serial page is up).
            QWidget *dialog = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && w->findChild<QLineEdit *>(QStringLiteral("ltxIpAddr")))
                    dialog = w;
            }
            if (!dialog) {
                ++stage; // confirmed: the dialog is gone
                return;
            }
            auto *ip = dialog->findChild<QLineEdit *>(QStringLiteral("ltxIpAddr"));
            auto *eth = dialog->findChild<QRadioButton *>(QStringLiteral("rbtUseEth"));
            auto *sure = dialog->findChild<QPushButton *>(QStringLiteral("btnSure"));
            if (!eth || !sure) {
                fail(QStringLiteral("connection dialog without its buttons"));
                return;
            }
            // The address before anything else, so nothing ever reaches another host.
            ip->setText(QStringLiteral("127.0.0.1"));
            if (!eth->isChecked())
                eth->click();
            if (qEnvironmentVariableIsSet("HALVORO_DRIVER_TCP_PORT")) {
                auto *port = dialog->findChild<QSpinBox *>(QStringLiteral("sbxTcpPort"));
                if (!port) {
                    fail(QStringLiteral("connection dialog without its port field"));
                    return;
                }
                port->setValue(qEnvironmentVariableIntValue("HALVORO_DRIVER_TCP_PORT"));
            }
            lastSeen = QStringLiteral("address '%1', Ethernet %2, confirm %3")
                           .arg(ip->text())
                           .arg(eth->isChecked())
                           .arg(sure->isEnabled());
            if (eth->isChecked() && ip->text() == QStringLiteral("127.0.0.1"))
                sure->click();
            break;
        }
        case 2: {
            if (connectButton->text() == idleText)
                return;
            if (!qEnvironmentVariableIsSet("HALVORO_DRIVER_RECORD_DIR")) {
                say(QStringLiteral("CONNECTED %1").arg(QDateTime::currentMSecsSinceEpoch()));
                tick.stop();
                ++stage;
                break;
            }
            auto *interval = visibleChild<QDoubleSpinBox>("dSboxSaveExcelSpace");
            auto *record = visibleChild<QCheckBox>("cbxSaveDatatoExcel");
            if (!interval || !record) {
                fail(QStringLiteral("no recording controls"));
                return;
            }
            interval->setValue(0.1);
            record->click();
            ++stage;
            break;
        }
        case 3: {
            QFileDialog *dialog = nullptr;
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (QWidget *w : windows) {
                for (QFileDialog *d : w->findChildren<QFileDialog *>())
                    dialog = d->isVisible() ? d : dialog;
                if (auto *d = qobject_cast<QFileDialog *>(w))
                    dialog = d->isVisible() ? d : dialog;
            }
            if (!dialog)
                return;
            // The choice as the dialog hands it over, without waiting for it to list the folder.
            emit dialog->fileSelected(qEnvironmentVariable("HALVORO_DRIVER_RECORD_DIR"));
            dialog->hide();
            say(QStringLiteral("RECORDING %1").arg(QDateTime::currentMSecsSinceEpoch()));
            if (!qEnvironmentVariableIsSet("HALVORO_DRIVER_CLOSE_FILE"))
                tick.stop();
            ++stage;
            break;
        }
        default: break;
        }
    }

    QTimer tick;
    QElapsedTimer clock;
    int stage = 0;
    QString idleText;
    QString lastSeen;
};

} // namespace

extern "C" Q_DECL_EXPORT void qt_testability_init()
{
    // The application is still being built; the drive starts with its event loop and ends with
    // the application, whose end the program's sanitizer build checks for leaks.
    QTimer::singleShot(0, qApp, []() { new Drive(qApp); });
}
