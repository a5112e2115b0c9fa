#include "ui/statusline.h"

#include "dam/devicesession.h"
#include "recording/recordstatus.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

StatusLine::StatusLine(QStatusBar *bar, DeviceSession *session, RecordStatus *record,
                       QObject *parent)
    : QObject(parent), session(session), record(record)
{
    linkLabel = new QLabel(bar);
    linkLabel->setObjectName(QStringLiteral("lbeLinkState"));
    recordLabel = new QLabel(bar);
    recordLabel->setObjectName(QStringLiteral("lbeRecordState"));
    bar->addWidget(linkLabel, 1);
    bar->addPermanentWidget(recordLabel);

    connect(record, &RecordStatus::changed_sig, this, &StatusLine::refresh);
    connect(session, &DeviceSession::stateChanged_sig, this, &StatusLine::refresh);
    // The retry countdown moves by itself.
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &StatusLine::refresh);
    tick->start(1000);
    refresh();
}

QString StatusLine::linkText() const
{
    return linkLabel->text();
}

QString StatusLine::recordText() const
{
    return recordLabel->text();
}

void StatusLine::refresh()
{
    linkLabel->setText(session->linkText());
    const QString text = record->text();
    recordLabel->setText(text);
    recordLabel->setVisible(!text.isEmpty());
}
