#!/usr/bin/python3
# Builds the GUI's icon font: glyphs of Debian's Material Design icon font,
# found by their ligature names, placed at the program's own code points
# (U+E000.. for the workspace icons, U+E030.. for the build-flag icons in
# the order of util/Kiv_Icons.cpp). Everything else is dropped.
# usage: KivIconFont.py <MaterialIcons-Regular.ttf> <out.ttf>
import sys
from fontTools.ttLib import TTFont
from fontTools import subset

# Each entry lists names to try in order; the first the font has wins.
WORKSPACE_ICONS = [
    ["description"],                        # File Text
    ["insert_drive_file"],                  # File Binary
    ["folder"],                             # Folder
    ["folder_open"],                        # Folder Open
    ["error"],                              # Needs Resolving
    ["check_circle"],                       # Resolved
    ["lock"],                               # Lock Owner
    ["lock_outline"],                       # Lock Only Remote
    ["lock_clock", "enhanced_encryption"],  # Lock Remote
    ["lock_open"],                          # Lock Not Wanted
    ["notifications"],                      # Notifications
    ["unarchive"],                          # Shelf Download
    ["call_merge"],                         # Merged
    ["block"],                              # No Commit
    ["verified", "check"],                  # Stable
    ["warning"],                            # Unstable
]
FLAG_ICONS = [
    ["desktop_windows"], ["terminal", "computer"], ["laptop_mac"], ["android"], ["developer_board"],
    ["videogame_asset"], ["sports_esports", "games"], ["web"], ["computer"], ["keyboard"], ["mouse"],
    ["tablet_android", "smartphone"], ["gamepad"], ["view_in_ar", "3d_rotation"], ["games"], ["dns"],
    ["storage"], ["save"], ["album"], ["dataset", "view_list"], ["cloud"], ["desktop_mac"], ["tv"],
    ["tablet"], ["phone_android", "phone"], ["watch"], ["code"], ["code"], ["create"], ["brush"],
    ["build"], ["construction", "build"], ["colorize"], ["architecture", "call_made"], ["gps_fixed"],
    ["book"], ["new_releases"], ["whatshot"], ["sentiment_very_dissatisfied"], ["face"], ["bug_report"],
    ["security"], ["auto_fix_high", "star"], ["nature_people"], ["emoji_events", "star"],
    ["bolt", "flash_on"], ["directions_car"], ["directions_bike"], ["directions_boat"], ["flight"],
    ["terrain"], ["lightbulb", "lightbulb_outline"], ["wb_sunny"], ["brightness_2"], ["location_city"],
    ["archive"], ["hd"], ["closed_caption"], ["language"], ["music_note"], ["videocam"], ["hot_tub"],
    ["storefront", "store"], ["shop"], ["inventory_2", "inbox"], ["cloud_circle"], ["public"],
    ["category", "widgets"], ["merge_type"], ["local_shipping"],
]
assert len(WORKSPACE_ICONS) == 16 and len(FLAG_ICONS) == 70

def ligature_glyphs(font):
    """Ligature name -> glyph name, read from the font's substitutions."""
    by_glyph = {}
    for cp, g in font.getBestCmap().items():
        by_glyph.setdefault(g, chr(cp))
    names = {}
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for table in lookup.SubTable:
            if lookup.LookupType == 7:
                table = table.ExtSubTable
            for first, ligatures in getattr(table, "ligatures", {}).items():
                for lig in ligatures:
                    text = "".join(by_glyph.get(g, "?") for g in [first] + lig.Component)
                    names[text] = lig.LigGlyph
    return names

def main(source, out):
    font = TTFont(source)
    names = ligature_glyphs(font)
    wanted = {}
    for base, table in ((0xE000, WORKSPACE_ICONS), (0xE030, FLAG_ICONS)):
        for i, choices in enumerate(table):
            glyph = next((names[n] for n in choices if n in names), None)
            if glyph is None:
                sys.exit("no glyph for any of %s" % choices)
            wanted[base + i] = glyph
    glyphs = sorted(set(wanted.values()))
    options = subset.Options()
    options.layout_features = []
    options.notdef_outline = True
    options.name_IDs = ["*"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=glyphs)
    subsetter.subset(font)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap = dict(wanted)
    font.save(out)

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
