// Answers the next modal window from inside the event loop it runs in. Every
// modal window that is still open after the answer (one the answer did not
// close, or one the test did not expect) is closed, and so is any that
// opens later while the object lives: a failing test ends with its failure
// instead of hanging until the test runner's timeout.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace tonmeld::test {

class ModalAnswer {
 public:
  explicit ModalAnswer(std::function<void(QWidget& modal)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start();
  }
  ModalAnswer(const ModalAnswer&) = delete;
  ModalAnswer& operator=(const ModalAnswer&) = delete;

  bool Answered() const { return answered_; }

 private:
  void Check() {
    QPointer<QWidget> modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (!answered_) {
      answered_ = true;
      answer_(*modal);
    }
    if (!modal || !modal->isVisible()) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal.data()))
      dialog->reject();
    else
      modal->close();
  }

  std::function<void(QWidget&)> answer_;
  QTimer timer_;
  bool answered_ = false;
};

}  // namespace tonmeld::test
