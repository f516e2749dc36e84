#include "ui/DropTarget.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace tonmeld {

std::vector<std::string> LocalPaths(const QMimeData* Data) {
  std::vector<std::string> paths;
  if (!Data || !Data->hasUrls()) return paths;
  for (const QUrl& url : Data->urls()) {
    if (!url.isLocalFile()) continue;
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!path.isEmpty())
      paths.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
  }
  return paths;
}

TDropTarget::TDropTarget(QWidget* Target, std::function<bool()> Accepting,
                         std::function<void(const std::vector<std::string>&)> OnDrop)
    : QObject(Target), FAccepting(std::move(Accepting)), FOnDrop(std::move(OnDrop)) {
  setObjectName("DropTarget1");
  Target->setAcceptDrops(true);
  Target->installEventFilter(this);
}

bool TDropTarget::eventFilter(QObject* /*watched*/, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (FAccepting() && !LocalPaths(drag->mimeData()).empty()) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      std::vector<std::string> paths = LocalPaths(drop->mimeData());
      if (!FAccepting() || paths.empty()) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      QMetaObject::invokeMethod(
          this, [this, paths = std::move(paths)] { FOnDrop(paths); }, Qt::QueuedConnection);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tonmeld
