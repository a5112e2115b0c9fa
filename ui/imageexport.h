#ifndef IMAGEEXPORT_H
#define IMAGEEXPORT_H

#include <QCoreApplication>
#include <QString>

class QImage;

// Writes an exported picture and says why when it cannot.
class ImageExport
{
    Q_DECLARE_TR_FUNCTIONS(ImageExport)

public:
    // Writes the image to path in the format its suffix names. On failure returns false and
    // gives the reason in words the user can act on; an unknown suffix leaves no file behind.
    static bool save(const QImage &image, const QString &path, QString *reason);
};

#endif // IMAGEEXPORT_H
