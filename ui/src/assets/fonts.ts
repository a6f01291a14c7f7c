// Manrope Variable, weights 200 to 800, from the self-hosted font package:
// six @font-face rules, one per Unicode subset. The build emits five of the
// files next to the style sheet and inlines the smallest (extended Cyrillic);
// nothing is ever fetched from a font service.
import '@fontsource-variable/manrope/wght.css';
