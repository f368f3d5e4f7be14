#include "app/gtk/ProgramMessageBox.h"

#include "app/gtk/Utf8Text.h"

namespace app {

void ShowProgramMessageBox(GtkWindow* owner, const std::string& title, const std::string& text) {
  GtkWidget* box = gtk_dialog_new();
  GtkWindow* window = GTK_WINDOW(box);
  // A file name need not be UTF-8 (a folder copied from a GBK system).
  gtk_window_set_title(window, ValidUtf8(title).c_str());
  gtk_window_set_transient_for(window, owner);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);

  // GtkMessageDialog no longer shows the warning sign, so the box is put together here: the
  // sign, the text as it stands (never read as markup), and one OK button.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  gtk_container_set_border_width(GTK_CONTAINER(row), 14);
  GtkWidget* sign = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(sign, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), sign, FALSE, FALSE, 0);
  GtkWidget* label = gtk_label_new(ValidUtf8(text).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), row, TRUE, TRUE, 0);

  // GTK's own translation of its OK button, as its message boxes show it.
  GtkWidget* ok =
      gtk_dialog_add_button(GTK_DIALOG(box), g_dgettext("gtk30", "_OK"), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(ok);

  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace app
