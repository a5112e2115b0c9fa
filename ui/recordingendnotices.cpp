/*
 * Turns the recorder's final state, read from the station, into up to two message boxes; the two
 * conditions are tested independently, so one recording can raise both.
 */
#include "ui/recordingendnotices.h"

#include "station/station.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>

namespace {

QMessageBox *openBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok);
    // The box deletes itself once closed, so its pointer in the returned list is valid only until
    // then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

} // namespace

QList<QMessageBox *> showRecordingEndNotices(const Station &station, bool endedBySignal)
{
    QList<QMessageBox *> shown;
    if (endedBySignal)
        return shown;
    // The texts keep the context they had in main(), where they were first shown.
    if (!station.fallbackPath().isEmpty()) {
        shown << openBox(
            QMessageBox::Warning, QCoreApplication::translate("main", "数据存储失败"),
            QCoreApplication::translate("main", "记录文件夹无法写入，未保存的数据已写入：\n%1")
                .arg(QDir::toNativeSeparators(station.fallbackPath())));
    }
    if (station.lostRows() > 0) {
        // The count fills %1 first and the reason goes in last, so a "%1" inside the reason text
        // is not taken for a placeholder.
        shown << openBox(
            QMessageBox::Critical, QCoreApplication::translate("main", "数据丢失"),
            QCoreApplication::translate(
                "main", "%1 行数据无法写入记录文件夹、主目录或临时文件夹，已丢失。\n%2")
                .arg(station.lostRows())
                .arg(station.lostReason()));
    }
    return shown;
}
