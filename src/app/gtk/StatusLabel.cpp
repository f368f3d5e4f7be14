#include "app/gtk/StatusLabel.h"

#include "app/gtk/DialogFont.h"
#include "app/gtk/Utf8Text.h"

namespace app {

GtkWidget* StatusLabel::Create(const std::string& text) {
  text_ = ValidUtf8(text);
  widget_ = gtk_drawing_area_new();
  // No window of its own: the label draws into the launcher window over the picture.
  gtk_widget_set_has_window(widget_, FALSE);
  g_signal_connect(widget_, "draw", G_CALLBACK(&StatusLabel::OnDraw), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(&StatusLabel::OnDestroy), this);
  return widget_;
}

void StatusLabel::SetText(const std::string& text) {
  text_ = ValidUtf8(text);
  if (widget_ != nullptr) gtk_widget_queue_draw(widget_);
}

gboolean StatusLabel::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  const auto& label = *static_cast<StatusLabel*>(self);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);

  PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(kDialogFont);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, label.text_.c_str(), -1);

  // Only the first line is drawn, cut to the label's rectangle; the rest of a long text stays
  // hidden rather than spilling onto the bar.
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  if (PangoLayoutLine* first = pango_layout_get_line_readonly(layout, 0)) {
    cairo_move_to(cr, 0, pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE));
    pango_cairo_show_layout_line(cr, first);
  }
  g_object_unref(layout);
  return TRUE;
}

void StatusLabel::OnDestroy(GtkWidget* /*widget*/, gpointer self) {
  static_cast<StatusLabel*>(self)->widget_ = nullptr;
}

}  // namespace app
