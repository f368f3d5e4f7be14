#include "app/gtk/LauncherDialog.h"

#include <string>

#include "app/ApplicationName.h"
#include "app/LauncherLayout.h"
#include "app/gtk/AboutDialog.h"
#include "app/gtk/LauncherImages.h"
#include "app/gtk/ProgramMessageBox.h"
#include "res/Texts.h"

namespace app {

namespace {

// "&A" marks the mnemonic in the menu text; GTK marks it with "_" (and "&&" is a plain "&").
std::string GtkMnemonicText(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      result += "__";
    } else if (text[i] == '&' && i + 1 < text.size()) {
      result += text[i + 1] == '&' ? "&" : "_";
      if (text[i + 1] == '&') ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace

LauncherDialog::LauncherDialog(WorkerProc worker) : worker_(worker) {}

LauncherDialog::~LauncherDialog() {
  if (view_) view_->Detach();
  if (systemMenu_ != nullptr) gtk_widget_destroy(systemMenu_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

int LauncherDialog::DoModal() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A popup without title bar or border that the user can neither move nor resize, with a
  // taskbar entry, centred once initialised.
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(window, FALSE);
  gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&LauncherDialog::OnKeyPress), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(&LauncherDialog::OnButtonPress), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&LauncherDialog::OnDeleteEvent), this);

  OnInitDialog();
  gtk_widget_show_all(window_);

  if (!ended_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  // From here on the worker's operations return at once: it may go on with its work, but it no
  // longer reaches the window.
  view_->Detach();
  gtk_widget_destroy(systemMenu_);
  systemMenu_ = nullptr;
  gtk_widget_destroy(window_);
  window_ = nullptr;
  return result_;
}

void LauncherDialog::OnInitDialog() {
  // The picture covers the whole client area; the label and the bar lie over it.
  GtkWidget* client = gtk_fixed_new();
  gtk_widget_set_size_request(client, kClientWidth, kClientHeight);
  const GObjectPtr<GdkPixbuf> splash = LoadSplashPicture();
  GtkWidget* picture = splash ? gtk_image_new_from_pixbuf(splash.get()) : gtk_image_new();
  gtk_fixed_put(GTK_FIXED(client), picture, 0, 0);
  GtkWidget* label = statusLabel_.Create("Static");
  GtkWidget* bar = progressBar_.Create();
  gtk_container_add(GTK_CONTAINER(window_), client);

  // The About item in the system menu's place.
  systemMenu_ = gtk_menu_new();
  const std::string itemText = GtkMnemonicText(texts::kAboutMenuItem);
  if (!itemText.empty()) {
    GtkWidget* about = gtk_menu_item_new_with_mnemonic(itemText.c_str());
    g_signal_connect(about, "activate", G_CALLBACK(&LauncherDialog::OnAboutItem), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(systemMenu_), about);
    gtk_widget_show_all(systemMenu_);
  }
  gtk_menu_attach_to_widget(GTK_MENU(systemMenu_), window_, nullptr);

  icon_ = LoadLauncherIcon();
  if (icon_) gtk_window_set_icon(GTK_WINDOW(window_), icon_.get());

  gtk_window_set_default_size(GTK_WINDOW(window_), kClientWidth, kClientHeight);

  // Without border or title bar the client area is the window's whole 400 x 300.
  const ControlRect barRect = ProgressBarRect(kClientWidth, kClientHeight);
  const ControlRect labelRect = StatusLabelRect(kClientWidth, kClientHeight);
  gtk_widget_set_size_request(bar, barRect.width, barRect.height);
  gtk_fixed_put(GTK_FIXED(client), bar, barRect.x, barRect.y);
  gtk_widget_set_size_request(label, labelRect.width, labelRect.height);
  gtk_fixed_put(GTK_FIXED(client), label, labelRect.x, labelRect.y);

  gtk_window_set_title(GTK_WINDOW(window_), texts::kWindowTitle);

  view_ = GtkStatusView::Create();
  view_->Attach(*this);
  // The worker shares the status view, which outlives the window for it.
  StartDetachedWorker(worker_, view_, *view_, *view_);
}

void LauncherDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void LauncherDialog::OnSysCommand(unsigned id) {
  if ((id & 0xFFF0u) == kAboutCommand) {
    AboutDialog about;
    about.DoModal(GTK_WINDOW(window_));
  }
}

void LauncherDialog::PopUpSystemMenu(const GdkEvent* trigger, bool fromKeyboard) {
  GtkMenu* menu = GTK_MENU(systemMenu_);
  if (fromKeyboard) {
    // Where the system menu opens: at the window's top left corner, first item selected.
    gtk_menu_popup_at_widget(menu, window_, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                             trigger);
    gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
  } else {
    gtk_menu_popup_at_pointer(menu, trigger);
  }
}

void LauncherDialog::ShowStatusText(const std::string& text) { statusLabel_.SetText(text); }

void LauncherDialog::ShowProgressRange(std::int32_t total) { progressBar_.SetRange(total); }

void LauncherDialog::ShowProgressPos(std::int32_t pos) { progressBar_.SetPos(pos); }

void LauncherDialog::ShowProgressPulse() { progressBar_.Pulse(); }

void LauncherDialog::HandleCloseRequest() {
  // The window has no close handling of its own: a close request is a cancel.
  EndDialog(kResultCancel);
}

void LauncherDialog::ShowProgramMessage(const std::string& text) {
  ShowProgramMessageBox(GTK_WINDOW(window_), ApplicationName(), text);
}

gboolean LauncherDialog::OnKeyPress(GtkWidget* /*widget*/, GdkEventKey* event, gpointer self) {
  auto& dialog = *static_cast<LauncherDialog*>(self);
  // Escape never cancels the launcher window.
  if (event->keyval == GDK_KEY_Escape) return TRUE;
  if (event->keyval == GDK_KEY_space && (event->state & GDK_MOD1_MASK) != 0) {
    dialog.PopUpSystemMenu(reinterpret_cast<GdkEvent*>(event), true);
    return TRUE;
  }
  return FALSE;
}

gboolean LauncherDialog::OnButtonPress(GtkWidget* /*widget*/, GdkEventButton* event,
                                       gpointer self) {
  auto* trigger = reinterpret_cast<GdkEvent*>(event);
  if (event->type != GDK_BUTTON_PRESS || !gdk_event_triggers_context_menu(trigger)) return FALSE;
  static_cast<LauncherDialog*>(self)->PopUpSystemMenu(trigger, false);
  return TRUE;
}

gboolean LauncherDialog::OnDeleteEvent(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  // Ends the run like cancel; the window itself is destroyed when DoModal returns.
  static_cast<LauncherDialog*>(self)->EndDialog(kResultCancel);
  return TRUE;
}

void LauncherDialog::OnAboutItem(GtkMenuItem* /*item*/, gpointer self) {
  static_cast<LauncherDialog*>(self)->OnSysCommand(kAboutCommand);
}

}  // namespace app
