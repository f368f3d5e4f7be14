/*
 * Builds the About box from GTK widgets on each call, runs it modally and destroys it before
 * returning the response. The helpers give the labels and the button's text one font and
 * left-align the text lines. The button only sends a response, which ends the nested loop; the
 * destruction comes after that loop.
 */
#include "app/gtk/AboutDialog.h"

#include "app/gtk/DialogFont.h"
#include "app/gtk/GObjectPtr.h"
#include "app/gtk/LauncherImages.h"
#include "res/Texts.h"

namespace app {

namespace {

// The box keeps the launcher's dialog font, as its template asks for.
void UseDialogFont(GtkWidget* label) {
  PangoFontDescription* font = pango_font_description_from_string(kDialogFont);
  PangoAttrList* attributes = pango_attr_list_new();
  // The list takes over the attribute, which has its own copy of the description, and the label
  // holds its own reference to the list, so both are released below.
  pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
  pango_font_description_free(font);
}

GtkWidget* LeftAlignedLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
  UseDialogFont(label);
  return label;
}

}  // namespace

int AboutDialog::DoModal(GtkWindow* owner) {
  GtkWidget* dialog = gtk_dialog_new();
  GtkWindow* window = GTK_WINDOW(dialog);
  gtk_window_set_title(window, texts::kAboutTitle);
  gtk_window_set_transient_for(window, owner);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  const GObjectPtr<GdkPixbuf> icon = LoadLauncherIcon();
  if (icon) gtk_window_set_icon(window, icon.get());

  // Icon at the left, the two lines in the middle, the button at the top right.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_container_set_border_width(GTK_CONTAINER(row), 14);
  // Without an icon an empty image takes its place in the row. The window and the image hold their
  // own references to the pixbuf.
  GtkWidget* picture = icon ? gtk_image_new_from_pixbuf(icon.get()) : gtk_image_new();
  gtk_widget_set_valign(picture, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), picture, FALSE, FALSE, 0);

  GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_pack_start(GTK_BOX(lines), LeftAlignedLabel(texts::kAboutVersion), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(lines), LeftAlignedLabel(texts::kAboutNotice), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);

  GtkWidget* ok = gtk_button_new_with_label(texts::kAboutOk);
  // The child of a button made with a label is that GtkLabel, as UseDialogFont needs.
  UseDialogFont(gtk_bin_get_child(GTK_BIN(ok)));
  gtk_widget_set_valign(ok, GTK_ALIGN_START);
  gtk_widget_set_size_request(ok, 75, -1);
  gtk_box_pack_start(GTK_BOX(row), ok, FALSE, FALSE, 0);
  // The swapped connection passes the dialog as the handler's first argument, in place of the
  // button.
  g_signal_connect_swapped(ok, "clicked", G_CALLBACK(+[](GtkDialog* box) {
                             gtk_dialog_response(box, GTK_RESPONSE_OK);
                           }),
                           dialog);

  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
  gtk_widget_set_can_default(ok, TRUE);
  gtk_widget_show_all(dialog);
  // The button must be able to be the default and already lie in the window before it can take the
  // default; Enter then activates it.
  gtk_widget_grab_default(ok);
  gtk_widget_grab_focus(ok);

  // gtk_dialog_run answers Escape and the window layer's close with a response of its own.
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run leaves the dialog in existence after a button's response, so it is destroyed
  // here, with the widgets packed in it.
  gtk_widget_destroy(dialog);
  return response;
}

}  // namespace app
