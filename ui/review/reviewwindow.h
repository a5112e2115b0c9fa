#ifndef REVIEWWINDOW_H
#define REVIEWWINDOW_H

#include <QWidget>

#include <memory>

class QProgressDialog;
class RecordLoader;
struct ReviewData;

namespace Ui {
class ReviewWindow;
}

// A recording looked at again: the series a path leads to, read off the GUI thread and shown
// in the live window's chart over their whole period. It has a window of its own and deletes
// itself when closed, so the live window and its polling go on beside it.
// GUI thread only.
class ReviewWindow : public QWidget
{
    Q_OBJECT
public:
    // Opens the series of a record file, or every series in a folder. Null (and a box that says
    // why) when the path holds no record file.
    static ReviewWindow *openPath(const QString &path, QWidget *boxParent = nullptr);

    ~ReviewWindow() override;

    RecordLoader *loader() const { return load; }
    QProgressDialog *progressDialog() const { return progress; }
    // The data shown once the load finished; null before.
    std::shared_ptr<ReviewData> data() const { return shown; }

signals:
    // The load ended: the curves are shown (cancelled false) or the window closes (true).
    void loaded_sig(bool cancelled);

private:
    explicit ReviewWindow(QWidget *parent = nullptr);
    void loadFinished(bool cancelled);
    void prepareCurves(const QStringList &names, const QVector<bool> &digital);
    void showProgress(int filesRead, int filesTotal, qint64 rowsRead);
    void exportImage();
    void showDigital(bool on);

    Ui::ReviewWindow *ui;
    RecordLoader *load;
    QProgressDialog *progress = nullptr;
    std::shared_ptr<ReviewData> shown;
    bool curvesPrepared = false;
};

#endif // REVIEWWINDOW_H
