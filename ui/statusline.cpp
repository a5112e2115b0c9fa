#include "ui/statusline.h"

#include "dam/devicesession.h"
#include "recording/recordstatus.h"
#include "recording/storedamrealdata.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

StatusLine::StatusLine(QStatusBar *bar, DeviceSession *session, StoreDamRealData *recorder,
                       QObject *parent)
    : QObject(parent), session(session)
{
    linkLabel = new QLabel(bar);
    linkLabel->setObjectName(QStringLiteral("lbeLinkState"));
    recordLabel = new QLabel(bar);
    recordLabel->setObjectName(QStringLiteral("lbeRecordState"));
    bar->addWidget(linkLabel, 1);
    bar->addPermanentWidget(recordLabel);

    record = new RecordStatus(this);
    if (recorder) {
        connect(recorder, &StoreDamRealData::saveSucceeded_sig, record,
                &RecordStatus::saveSucceeded);
        connect(recorder, &StoreDamRealData::saveFailed_sig, record, &RecordStatus::saveFailed);
        connect(recorder, &StoreDamRealData::saveRecovered_sig, record,
                &RecordStatus::saveRecovered);
        connect(recorder, &StoreDamRealData::fallbackWritten_sig, record,
                &RecordStatus::fallbackWritten);
    }
    connect(record, &RecordStatus::changed_sig, this, &StatusLine::refresh);
    connect(session, &DeviceSession::stateChanged_sig, this, &StatusLine::refresh);
    // The retry countdown moves by itself.
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &StatusLine::refresh);
    tick->start(1000);
    refresh();
}

void StatusLine::setRecording(bool on)
{
    record->setRecording(on);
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
