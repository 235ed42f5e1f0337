#!/bin/sh
# Draws the program's skin pictures into data/skins with ImageMagick: the search
# window's picture, the main window's title strip, the two faces of a panel button
# and the program icon. Everything here is drawn from shapes; run it again after a
# change and commit the pictures with the script.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/data/skins"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

latin=DejaVu-Sans-Bold
latin_plain=DejaVu-Sans
cjk=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc

# The palette around the window colour RGB(100,96,200).
violet='#6460C8'
deep='#3E3A96'
dusk='#2C2970'
light='#A9A6EA'
mist='#ECEBFB'

# --- front.jpg, 379 x 271: the search window ------------------------------------
# A dusk-to-violet sky with an emblem and the name; the lower band is kept light,
# because the window writes its labels there (from x 21, y 195 down to y 266).
convert -size 379x271 gradient:"$dusk"-"$violet" \
    \( -size 379x271 xc:none -fill 'rgba(255,255,255,0.10)' \
       -draw 'circle 300,40 300,150' -draw 'circle 330,70 330,120' \
       -fill 'rgba(255,255,255,0.06)' -draw 'circle 40,170 40,260' \) -composite \
    -fill 'rgba(255,255,255,0.9)' -draw 'point 60,30' -draw 'point 120,18' -draw 'point 200,42' \
    -draw 'point 250,22' -draw 'point 90,70' -draw 'point 170,84' -draw 'point 350,150' \
    "$work/sky.png"

# The emblem: a speech bubble with a lens over it, for a program that looks for
# the chat client.
convert -size 120x120 xc:none \
    -fill "$mist" -stroke white -strokewidth 2 -draw 'roundrectangle 10,14 92,74 16,16' \
    -draw 'polygon 28,72 24,94 48,73' \
    -stroke none -fill "$violet" -draw 'circle 32,44 37,44' -draw 'circle 51,44 56,44' -draw 'circle 70,44 75,44' \
    -fill none -stroke "$light" -strokewidth 7 -draw 'circle 78,70 78,94' \
    -stroke white -strokewidth 3 -draw 'circle 78,70 78,94' \
    -stroke "$light" -strokewidth 9 -draw 'line 96,89 112,106' \
    -stroke white -strokewidth 4 -draw 'line 96,89 112,106' \
    "$work/emblem.png"

convert "$work/sky.png" \
    "$work/emblem.png" -geometry +24+22 -composite \
    -font "$latin" -pointsize 38 -fill white -annotate +160+78 'Lumora' \
    -font "$cjk" -pointsize 15 -fill "$mist" -annotate +162+106 '网吧聊天好帮手' \
    -font "$latin_plain" -pointsize 10 -fill "$light" -annotate +162+126 'chat records · login numbers · char art' \
    -fill "$mist" -stroke white -strokewidth 1 -draw 'roundrectangle 8,184 370,267 10,10' \
    -stroke none -fill "$light" -draw 'rectangle 16,184 362,186' \
    -fill "$violet" -draw 'circle 342,224 342,238' -fill "$mist" -draw 'circle 342,224 342,232' \
    -fill "$violet" -draw 'circle 342,224 342,227' \
    -quality 92 "$out/front.jpg"

# --- back2.gif, 412 x 25: the main window's title strip ---------------------------
# The two buttons at its right end are where the main window listens for clicks:
# x 363..385 hides to the tray, x 387..409 closes; both y 3..22.
convert -size 412x25 gradient:"$violet"-"$deep" \
    -fill 'rgba(255,255,255,0.18)' -draw 'rectangle 0,0 411,1' \
    -fill white -draw 'circle 12,12 12,6' -fill "$violet" -draw 'circle 12,12 12,9' \
    -font "$latin" -pointsize 13 -fill white -annotate +24+17 'Lumora' \
    -font "$cjk" -pointsize 12 -fill "$mist" -annotate +86+17 'OICQ 助手' \
    -fill "$light" -stroke white -strokewidth 1 \
    -draw 'roundrectangle 363,3 385,22 4,4' -draw 'roundrectangle 387,3 409,22 4,4' \
    -stroke "$dusk" -strokewidth 2 -draw 'line 368,16 380,16' \
    -draw 'line 393,8 403,18' -draw 'line 403,8 393,18' \
    "$out/back2.gif"

# --- menu3.gif / menu1.gif, 74 x 18: a panel button at rest and pressed -----------
# The main window writes the caption over the face, so the faces carry no text.
convert -size 74x18 gradient:"$light"-"$violet" \
    -fill none -stroke white -draw 'line 0,0 73,0' -draw 'line 0,0 0,17' \
    -stroke "$deep" -draw 'line 73,0 73,17' -draw 'line 0,17 73,17' \
    "$out/menu3.gif"
convert -size 74x18 gradient:"$dusk"-"$deep" \
    -fill none -stroke "$dusk" -draw 'line 0,0 73,0' -draw 'line 0,0 0,17' \
    -stroke "$light" -draw 'line 73,0 73,17' -draw 'line 0,17 73,17' \
    "$out/menu1.gif"

# --- 29-1.ico, 16 and 32 pixels: the program's emblem -----------------------------
convert -size 32x32 xc:none \
    -fill "$violet" -stroke "$dusk" -strokewidth 1 -draw 'roundrectangle 1,2 30,23 6,6' \
    -draw 'polygon 7,22 5,30 14,22' \
    -stroke none -fill white -draw 'rectangle 9,7 12,18' -draw 'rectangle 9,15 21,18' \
    -fill "$mist" -draw 'circle 24,9 24,11' \
    "$work/icon32.png"
convert -size 16x16 xc:none \
    -fill "$violet" -stroke "$dusk" -strokewidth 1 -draw 'roundrectangle 0,1 15,11 3,3' \
    -draw 'polygon 3,11 2,15 7,11' \
    -stroke none -fill white -draw 'rectangle 4,3 5,9' -draw 'rectangle 4,8 10,9' \
    "$work/icon16.png"
convert "$work/icon16.png" "$work/icon32.png" "$out/29-1.ico"

identify "$out"/*
