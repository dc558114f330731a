# The Debian package of the player (tools/package.sh): what host/ installs,
# with the libraries it links found by dpkg-shlibdeps, plus what it needs at
# run time without linking it.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "movraplayer")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "MovraPlayer developers <developers@movraplayer.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for Flash Video (FLV) files")
set(CPACK_PACKAGE_DESCRIPTION
    "MovraPlayer plays Flash Video (.flv) files in a resizable window with its\nown control bar: play and pause, a seek bar with rewind and fast-forward,\nthe time, volume and mute, brightness, four picture sizes and full screen.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MOVRA_HOME_PAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded on first use; the window needs Qt's X platform plugin, and
# the player's texts a font with Chinese glyphs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, qt6-qpa-plugins, fonts-wqy-microhei | fonts-noto-cjk")
# Without Qt's translations its own buttons (the Open dialog's, a box's OK)
# stay in English beside the player's Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
