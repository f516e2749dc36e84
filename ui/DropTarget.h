// Takes files and folders dropped on a widget from the desktop: local files
// only, in the order they came, each name with its exact bytes. A drop is
// handed on after the drop event has returned, so that the desktop's drag
// ends at once.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace tonmeld {

// The local files among dropped URLs, in the order they came. A file URL
// carries the name's bytes percent-encoded; they are taken from there, so
// that a name that is no UTF-8 keeps its bytes.
std::vector<std::string> LocalPaths(const QMimeData* Data);

class TDropTarget final : public QObject {
 public:
  // Accepting: whether a drop is taken now.
  TDropTarget(QWidget* Target, std::function<bool()> Accepting,
              std::function<void(const std::vector<std::string>&)> OnDrop);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool()> FAccepting;
  std::function<void(const std::vector<std::string>&)> FOnDrop;
};

}  // namespace tonmeld
