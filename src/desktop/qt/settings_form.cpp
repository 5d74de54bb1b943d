/*
 * Builds the settings window from Qt widgets and wires its two buttons. The window comes from the
 * handler, and the widgets belong to it, so they go when it is deleted. The OK handler keeps raw
 * pointers to the window and both line edits; the window is also the connection's context object,
 * which ends the connection with it. Nothing is stored here: accepted values leave through on_ok.
 */
#include "desktop/qt/settings_form.h"

#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <utility>

#include "desktop/debug.h"

namespace ostrel::desktop {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// An empty filler with a minimum size.
QSpacerItem* Filler(int width, int height) {
  return new QSpacerItem(width, height, QSizePolicy::Minimum,
                         QSizePolicy::Fixed);
}

}  // namespace

QWidget* OpenServerSettingsForm(
    WidgetHandler& handler, const ServerFormValues& values,
    std::function<void(const ServerFormValues&)> on_ok) {
  QWidget* window = handler.NewWindow(handler.T("PAVIX_WINDOW_TITLE"));

  auto* port = new QLineEdit(QString::number(values.port), window);
  port->setObjectName("port");
  auto* origins = new QLineEdit(Q(values.origins), window);
  origins->setObjectName("origins");

  auto* form = new QFormLayout;
  form->addRow(Q(handler.T("PAVIX_CONF_PORT")), port);
  form->addRow(Q(handler.T("PAVIX_CONF_ORIGINS")), origins);

  auto* ok = new QPushButton(Q(handler.T("PAVIX_BTN_OK")), window);
  ok->setObjectName("ok");
  ok->setDefault(true);
  auto* cancel = new QPushButton(Q(handler.T("PAVIX_BTN_CANCEL")), window);
  cancel->setObjectName("cancel");
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  footer->addWidget(ok);
  footer->addWidget(cancel);

  auto* heading = new QLabel(Q(handler.T("PAVIX_CONF_TITLE")), window);
  heading->setAlignment(Qt::AlignCenter);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);

  // The running server keeps its settings; new ones are read at the next
  // start.
  auto* note = new QLabel(Q(handler.T("SETTINGS_NEXT_START")), window);
  // Without wrapping, the sentence would have to fit on one line and would widen the window.
  note->setWordWrap(true);

  auto* layout = new QVBoxLayout(window);
  layout->addItem(Filler(10, 20));
  layout->addWidget(heading);
  // This filler also holds the layout at least 400 pixels wide; the 10-pixel ones only add
  // vertical space.
  layout->addItem(Filler(400, 10));
  layout->addLayout(form);
  layout->addWidget(note);
  layout->addItem(Filler(10, 20));
  layout->addLayout(footer);
  layout->addItem(Filler(10, 20));

  QObject::connect(ok, &QPushButton::clicked, window,
                   [window, port, origins, on_ok = std::move(on_ok)] {
                     const std::string port_text = port->text().toStdString();
                     const std::string origins_text =
                         origins->text().toStdString();
                     DebugPrint("Form submitted\n");
                     DebugPrint("configPort:{}\n", port_text);
                     DebugPrint("configOrigins:{}\n", origins_text);
                     // A port such as 70000 ends the handler here: on_ok is not called, and the
                     // typed text stays for correction.
                     Result<int64_t> number = ParseFormPort(port_text);
                     if (!number) return;
                     // on_ok runs before the close, so a message box it opens appears while the
                     // form is still there. It returns nothing, so the window closes whatever came
                     // of storing the values.
                     if (on_ok) on_ok(ServerFormValues{*number, origins_text});
                     window->close();
                   });
  QObject::connect(cancel, &QPushButton::clicked, window,
                   [window] { window->close(); });

  window->show();
  return window;
}

}  // namespace ostrel::desktop
