#pragma once

#include <QImage>
#include <QQuickPaintedItem>

class QPainter;

// A QML item that shows a picture scaled to its height and centred in it (the football
// edition's heat map).
class ImageItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
public:
    explicit ImageItem(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
    QImage image() const { return current_image; }
    // Repaints the whole item; announces nothing.
    Q_INVOKABLE void setImage(const QImage& image);

signals:
    void imageChanged();

private:
    QImage current_image;
};
