#!/usr/bin/env bash
# On an X server of 24-bit colour (32-bit pixels): an icon shows its 32-bit
# image, in the viewer and in the dump tool alike; an empty JPEG as the first
# file is reported when it is first drawn, and the caption keeps its text.
source "$(dirname "$0")/lib.sh"
start_x

# An icon file of three 32 x 32 images of one colour each: 4-bit green, 8-bit
# red, 32-bit blue.
write_icon() {
  perl -e '
    my @images;
    for my $e ([4, 0, 255, 0], [8, 255, 0, 0], [32, 0, 0, 255]) {
      my ($bits, $r, $g, $b) = @$e;
      my $img = pack("V3v2V6", 40, 32, 64, 1, $bits, 0, 0, 0, 0, 0, 0);
      my $stride = int((32 * $bits + 31) / 32) * 4;
      if ($bits <= 8) {
        # Index 1 holds the colour; every pixel takes it.
        $img .= pack("C4", 0, 0, 0, 0) . pack("C4", $b, $g, $r, 0) . ("\0" x (4 * ((1 << $bits) - 2)));
        my $row = $bits == 4 ? "\x11" x 16 : "\x01" x 32;
        $img .= ($row . "\0" x ($stride - length $row)) x 32;
      } else {
        $img .= pack("C4", $b, $g, $r, 255) x (32 * 32);
      }
      $img .= "\0" x (4 * 32);    # the AND mask: all shown
      push @images, $img;
    }
    my $out = pack("v3", 0, 1, scalar @images);
    my $offset = 6 + 16 * @images;
    my @bits = (4, 8, 32);
    for my $i (0 .. $#images) {
      $out .= pack("C4v2V2", 32, 32, 0, 0, 1, $bits[$i], length $images[$i], $offset);
      $offset += length $images[$i];
    }
    print $out, @images;
  ' >"$1"
}

folder="$E2E_TMP/icons"; mkdir -p "$folder"
write_icon "$folder/a.ico"
start_viewer "$folder"
blue=$(screen_count 0 0 255)
red=$(screen_count 255 0 0)
[ "$blue" -ge 1000 ] && [ "$red" = 0 ] || fail "the icon shows $blue blue and $red red pixels, not its 32-bit image"
stop_viewer

# The dump tool on this server chooses as the viewer does.
"$E2E_BUILD/zorvant-dump" "$folder/a.ico" "$E2E_TMP/dump.png" >/dev/null 2>&1 || fail "zorvant-dump failed on the icon"
got=$(convert "$E2E_TMP/dump.png" -format "%[fx:int(255*p{16,16}.r)] %[fx:int(255*p{16,16}.g)] %[fx:int(255*p{16,16}.b)]" info:)
[ "$got" = "0 0 255" ] || fail "zorvant-dump shows $got, not the 32-bit image"

folder="$E2E_TMP/empty"; mkdir -p "$folder"
: >"$folder/a.jpg"
start_viewer "$folder"
# Two windows of the application's title: the report box, and the window,
# whose caption no progress changed.
titled() { [ "$(xdotool search --onlyvisible --name '^ZorvantDesign$' 2>/dev/null | wc -l)" -ge 2 ]; }
wait_for 30 titled || fail "no report of the empty JPEG, or a changed caption: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ' ')"
echo "PASS"
