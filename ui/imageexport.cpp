#include "ui/imageexport.h"

#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

bool ImageExport::save(const QImage &image, const QString &path, QString *reason)
{
    // The writer opens (and so creates) the file before it looks for a format that fits, so a
    // name it cannot write would be left behind empty.
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(suffix)) {
        *reason = suffix.isEmpty() ? tr("文件名没有图片格式的后缀")
                                   : tr("不支持的图片格式“%1”").arg(QString::fromLatin1(suffix));
        return false;
    }
    QImageWriter writer(path, suffix);
    if (writer.write(image))
        return true;
    *reason = writer.errorString();
    return false;
}
