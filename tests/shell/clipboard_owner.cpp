// Puts something on the desktop's clipboard as a GTK program does and stays
// its owner (the clipboard of X is served by its owner) until it is ended.
//   ostrel-clipboard-owner --picture WIDTHxHEIGHT   a picture (gtk_clipboard_set_image:
//                                                  PNG, JPEG, BMP… on request)
//   ostrel-clipboard-owner --text TEXT             a text
// Prints "ready" once the clipboard is ours.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    int width = 0, height = 0;
    if (argc == 3 && std::strcmp(argv[1], "--picture") == 0 && std::sscanf(argv[2], "%dx%d", &width, &height) == 2 &&
        width > 0 && height > 0) {
        // A red square on a blue ground: a picture and not a flat colour.
        GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
        gdk_pixbuf_fill(picture, 0x2040c0ff);
        if (width > 2 && height > 2) {
            GdkPixbuf* inner = gdk_pixbuf_new_subpixbuf(picture, 1, 1, width - 2, height - 2);
            gdk_pixbuf_fill(inner, 0xe02020ff);
            g_object_unref(inner);
        }
        gtk_clipboard_set_image(clipboard, picture);
        g_object_unref(picture);
    } else if (argc == 3 && std::strcmp(argv[1], "--text") == 0) {
        gtk_clipboard_set_text(clipboard, argv[2], -1);
    } else {
        std::fprintf(stderr, "usage: %s --picture WxH | --text TEXT\n", argv[0]);
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
