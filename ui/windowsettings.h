#ifndef WINDOWSETTINGS_H
#define WINDOWSETTINGS_H

#include "ui/chart/valsetchart.h"
#include "ui/dialogchoseconnport.h"

#include <QObject>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QMainWindow;

// What the main window keeps between runs, in QSettings of organisation and application
// "Halvoro" ($XDG_CONFIG_HOME/Halvoro/Halvoro.conf): the last confirmed connection, the
// recording folder, interval and format, the Y range and "Y轴自动", the chart settings, the
// folder of the last export and the window's geometry.
//
// The window's widgets are found by their object names, so the window only creates this
// object, asks it for the dialogs' start folders and tells it the folders chosen. The values
// are written when the window is closed or the application quits; a window that is simply
// deleted (as tests do) writes nothing.
//
// With a fresh start ("--fresh") nothing is restored and the kept values stay untouched unless
// something differs from the forms' defaults when they would be written.
// GUI thread only.
class WindowSettings : public QObject
{
    Q_OBJECT
public:
    // fresh as isFreshStart() of the application's arguments.
    WindowSettings(QMainWindow *window, DialogChoseConnPort *dialog);
    WindowSettings(QMainWindow *window, DialogChoseConnPort *dialog, bool fresh);

    static bool isFreshStart(const QStringList &arguments);

    // Shows the kept values in the window's widgets (nothing when fresh).
    void restore();
    // Writes the current values (when fresh, only if one differs from the start).
    void keep();

    // Where the folder dialog and the export dialog open: the folder last used, else the
    // user's Documents or Pictures folder, else the home folder; never the working folder.
    QString recordDialogFolder() const;
    QString exportDialogFolder() const;
    void setRecordFolder(const QString &folder);
    // The folder of an exported file's path.
    void setExportPath(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QVariantMap values() const;
    void apply(const QVariantMap &v);
    static QString startFolder(const QString &last, QStandardPaths::StandardLocation fallback);

    QMainWindow *const window;
    DialogChoseConnPort *const dialog;
    const bool fresh;
    // The last connection the user confirmed: an edit left in the dialog without a
    // confirmation is not the connection.
    ConnChoice confirmed;
    ValSetChart formChartSet; // as the form has it, in the language of this run
    QString recordFolder;
    QString exportFolder;
    QVariantMap atStart;
};

#endif // WINDOWSETTINGS_H
