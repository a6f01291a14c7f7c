/*
 * Builds the title and body of each desktop notification in one of five languages, and maps
 * notifications to the names used for their preferences. notification_texts resolves the language
 * once, then visits the notification: each branch picks template rows by language and fills their
 * placeholders. Names, titles and versions that come with a notification pass through clean_text
 * first, which puts them on one line and bounds their length. The tables are constant and nothing
 * is kept between calls.
 */
#include "vestrilo/app/notification_texts.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <vestrilo/base/overloaded.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/config.hpp>

namespace vestrilo::app {

namespace {

// The order of every row below.
enum Lang : std::uint8_t { en, it, de, fr, es };
using Row = std::array<std::string_view, 5>;

// Only these exact lowercase codes match, so "it-IT" or an empty code falls back to English.
Lang language_of(std::string_view code) {
    if (code == "it") return it;
    if (code == "de") return de;
    if (code == "fr") return fr;
    if (code == "es") return es;
    return en;
}

// Limits, in Unicode scalar values, of what fills the texts.
constexpr std::size_t kNameLimit = 60;
// The ellipsis counts towards these limits: a version of 30 characters keeps its first 23 and ends
// in the ellipsis.
constexpr std::size_t kVersionLimit = 24;
constexpr std::size_t kNewsTitleLimit = 120;
constexpr std::size_t kDigestTitleLimit = 100;
// Also bounds the game name carried by a challenge.
constexpr std::size_t kPersonLimit = 40;

// Each "{}" of the template in turn gets the next value, in one pass, so a value that holds
// "{}" itself is never filled again.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    std::string out;
    // Values are views, so the strings behind them must last until fill returns; temporaries made
    // in the call's own arguments do.
    const auto* next = values.begin();
    while (!tmpl.empty()) {
        const auto at = tmpl.find("{}");
        // Once the values run out, the rest of the template is copied as it is, leftover
        // placeholders included. Values beyond the last placeholder are ignored.
        if (at == std::string_view::npos || next == values.end()) {
            out += tmpl;
            break;
        }
        out += tmpl.substr(0, at);
        out += *next++;
        // Skips the text just copied and the two characters of the placeholder. With "{} and {}
        // more." and the values "A" and "3", the first round leaves " and {} more." and the result
        // is "A and 3 more."
        tmpl.remove_prefix(at + 2);
    }
    return out;
}

constexpr Row kUpdatedTitle = {"{} updated", "{} aggiornato", "{} aktualisiert", "{} mis à jour",
                               "{} actualizado"};
constexpr Row kUpdatedBody = {"Version {} installed.", "Versione {} installata.",
                              "Version {} installiert.", "Version {} installée.",
                              "Versión {} instalada."};
constexpr Row kReadyTitle = {"{} is ready", "{} è pronto", "{} ist bereit", "{} est prêt",
                             "{} está listo"};
constexpr Row kReadyBody = {
    "Installation complete: play it from your library.",
    "Installazione completata: si gioca dalla libreria.",
    "Installation abgeschlossen: los geht's in der Bibliothek.",
    "Installation terminée : lancez-le depuis la bibliothèque.",
    "Instalación completada: se juega desde la biblioteca.",
};
constexpr Row kUpdateTitle = {"Update for {}", "Aggiornamento per {}", "Update für {}",
                              "Mise à jour pour {}", "Actualización para {}"};
constexpr Row kUpdateBody = {
    "Version {} is available: install it from your library.",
    "È disponibile la versione {}: si installa dalla libreria.",
    "Version {} ist verfügbar: installieren in der Bibliothek.",
    "La version {} est disponible : installez-la depuis la bibliothèque.",
    "La versión {} está disponible: se instala desde la biblioteca.",
};
constexpr Row kAchievementTitle = {"Achievement unlocked", "Achievement sbloccato",
                                   "Erfolg freigeschaltet", "Succès débloqué",
                                   "Logro desbloqueado"};
constexpr Row kAchievementBody = {"New achievement in {}.", "Nuovo achievement in {}.",
                                  "Neuer Erfolg in {}.", "Nouveau succès dans {}.",
                                  "Nuevo logro en {}."};
// The plural title takes the count and its body the game; the singular title above has no
// placeholder at all.
constexpr Row kAchievementsTitle = {"{} achievements unlocked", "{} achievement sbloccati",
                                    "{} Erfolge freigeschaltet", "{} succès débloqués",
                                    "{} logros desbloqueados"};
constexpr Row kAchievementsBody = {"New achievements in {}.", "Nuovi achievement in {}.",
                                   "Neue Erfolge in {}.", "Nouveaux succès dans {}.",
                                   "Nuevos logros en {}."};
constexpr Row kEventTitle = {"New event on Vestrilo", "Nuovo evento su Vestrilo",
                             "Neues Event auf Vestrilo", "Nouvel événement sur Vestrilo",
                             "Nuevo evento en Vestrilo"};
constexpr Row kProductNewsTitle = {"News for {}", "Novità per {}", "Neuigkeiten zu {}",
                                   "Du nouveau pour {}", "Novedades de {}"};
constexpr Row kNewsTitle = {"News on Vestrilo", "Novità su Vestrilo", "Neuigkeiten auf Vestrilo",
                            "Du nouveau sur Vestrilo", "Novedades en Vestrilo"};
constexpr Row kDigestTitle = {"{} news on Vestrilo", "{} novità su Vestrilo",
                              "{} Neuigkeiten auf Vestrilo", "{} nouveautés sur Vestrilo",
                              "{} novedades en Vestrilo"};
constexpr Row kDigestOneMore = {"{} and one more.", "{} e un'altra.", "{} und eine weitere.",
                                "{} et une autre.", "{} y otra más."};
// Filling goes by position, so a translation has to keep the title first and the number second.
constexpr Row kDigestMany = {"{} and {} more.", "{} e altre {}.", "{} und {} weitere.",
                             "{} et {} autres.", "{} y {} más."};
constexpr Row kLauncherTitle = {"Vestrilo {} is available", "Vestrilo {} è disponibile",
                                "Vestrilo {} ist verfügbar", "Vestrilo {} est disponible",
                                "Vestrilo {} está disponible"};
constexpr Row kLauncherBody = {
    "Update it from the launcher: one click, then it restarts.",
    "Aggiornalo dal launcher: un clic, poi si riavvia.",
    "Im Launcher aktualisieren: ein Klick, dann startet er neu.",
    "Mettez-le à jour depuis le launcher : un clic, puis il redémarre.",
    "Actualízalo desde el launcher: un clic y se reinicia.",
};
// The placeholder takes the host from store_web_domain, not a version.
constexpr Row kLauncherManualBody = {
    "Download the new package from {}.",    "Scarica il pacchetto nuovo da {}.",
    "Lade das neue Paket von {} herunter.", "Téléchargez le nouveau paquet sur {}.",
    "Descarga el paquete nuevo desde {}.",
};
constexpr Row kRequestTitle = {"Friend request", "Richiesta di amicizia", "Freundschaftsanfrage",
                               "Demande d'ami", "Solicitud de amistad"};
constexpr Row kRequestBody = {
    "{} wants to add you as a friend.",      "{} vuole aggiungerti agli amici.",
    "{} möchte dich als Freund hinzufügen.", "{} veut t'ajouter à ses amis.",
    "{} quiere añadirte a sus amigos.",
};
constexpr Row kChallengeTitle = {"{} challenges you", "{} ti sfida", "{} fordert dich heraus",
                                 "{} te défie", "{} te reta"};
constexpr Row kChallengeBody = {
    "Today's game: {}. The higher score wins.",
    "Partita di oggi: {}. Vince il punteggio più alto.",
    "Heutiges Spiel: {}. Die höhere Punktzahl gewinnt.",
    "Partie du jour : {}. Le meilleur score gagne.",
    "Partida de hoy: {}. Gana la puntuación más alta.",
};
constexpr Row kAcceptedTitle = {"Request accepted", "Richiesta accettata", "Anfrage angenommen",
                                "Demande acceptée", "Solicitud aceptada"};
constexpr Row kAcceptedBody = {
    "{} accepted your friend request.",
    "{} ha accettato la tua richiesta d'amicizia.",
    "{} hat deine Freundschaftsanfrage angenommen.",
    "{} a accepté ta demande d'ami.",
    "{} ha aceptado tu solicitud de amistad.",
};

// The code is what a friend message carries in its notice; the text shown is chosen here in the
// reader's language.
struct QuickMessage {
    std::string_view code;
    Row text;
};
constexpr std::array<QuickMessage, 6> kQuickMessages = {{
    {"gg", {"Good game!", "Bella partita!", "Gutes Spiel!", "Belle partie !", "¡Buena partida!"}},
    {"hi", {"Hi!", "Ciao!", "Hallo!", "Salut !", "¡Hola!"}},
    {"play", {"Want to play?", "Giochiamo?", "Spielen wir?", "On joue ?", "¿Jugamos?"}},
    {"later",
     {"Later, I can't now", "Dopo, ora non posso", "Später, jetzt nicht",
      "Plus tard, pas maintenant", "Luego, ahora no puedo"}},
    {"thanks", {"Thanks!", "Grazie!", "Danke!", "Merci !", "¡Gracias!"}},
    {"rematch", {"Rematch?", "Rivincita?", "Revanche?", "Revanche ?", "¿Revancha?"}},
}};

// An unknown code gives an empty view. The views point into the constant table, so they stay valid
// after the call.
std::string_view quick_message(std::string_view code, Lang lang) {
    for (const auto& message : kQuickMessages) {
        if (message.code == code) return message.text[lang];
    }
    return {};
}

// The notice's extra field changes meaning with the kind: a message code for friend_message, a
// game name for challenge, and unused for the other two.
NotificationTexts social_texts(const SocialNotice& notice, Lang lang) {
    const std::string name = clean_text(notice.name, kPersonLimit);
    switch (notice.kind) {
        case SocialKind::friend_request:
            return {std::string(kRequestTitle[lang]), fill(kRequestBody[lang], {name})};
        case SocialKind::friend_message:
            // The sender's name is the whole title. The extra text itself is not displayed: it
            // only selects a row, and an unknown code leaves the body empty.
            return {name, std::string(quick_message(notice.extra, lang))};
        case SocialKind::challenge:
            return {fill(kChallengeTitle[lang], {name}),
                    fill(kChallengeBody[lang], {clean_text(notice.extra, kPersonLimit)})};
        case SocialKind::friend_accepted:
            return {std::string(kAcceptedTitle[lang]), fill(kAcceptedBody[lang], {name})};
    }
    // Reached only by a value outside the four enumerators; both texts are then empty.
    return {};
}

// The White_Space characters outside ASCII that the cleaning turns into spaces.
bool is_white_space(char32_t c) {
    // Also covers the ASCII space and the range from tab to carriage return. Some of these, such
    // as newline and 0x85, are control characters too, so clean_text has to ask this before
    // is_control: "a\nb" then becomes "a b" and not "ab".
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The ASCII controls, then DEL together with the range 0x80 to 0x9F.
bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The scalar values of well-formed UTF-8.
std::vector<char32_t> decode(std::string_view utf8) {
    std::vector<char32_t> out;
    // Each character takes at least one byte, so the byte count is an upper bound on the
    // characters.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone decides the length, and the loop below reads that many bytes without
        // a bounds check. Ill-formed or truncated input must therefore be repaired before the
        // call.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two,
        // three or four bytes. For E2 82 AC, the lead gives 2, the next byte makes 0x82, and the
        // last makes 0x20AC.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

// The inverse of decode: the ranges pick one to four bytes, with six bits in each continuation
// byte. For example, 0xE9 is below 0x800 and becomes C3 A9.
void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char32_t kEllipsis = 0x2026;

}  // namespace

// Collapses each run of white space to one space, trims both ends, drops control characters and
// cuts the result to max scalar values. The limit counts characters, not bytes, so the returned
// string may hold more than max bytes.
std::string clean_text(std::string_view text, std::size_t max) {
    // Ill-formed bytes become U+FFFD first, so the decoding below meets only whole characters.
    const std::string valid =
        base::text::is_valid_utf8(text) ? std::string(text) : base::text::to_valid_utf8(text);
    std::vector<char32_t> kept;
    bool pending_space = false;
    for (const char32_t c : decode(valid)) {
        if (is_white_space(c)) {
            // A space is only noted here and written when a later character is kept. Leading space
            // is lost because nothing is kept yet, and trailing space because nothing follows.
            pending_space = !kept.empty();
            continue;
        }
        // Skipping leaves pending_space untouched, so a control character between two spaces still
        // yields a single space.
        if (is_control(c)) continue;
        if (pending_space) kept.push_back(U' ');
        pending_space = false;
        kept.push_back(c);
    }
    // Measured after the cleaning, so dropped characters and collapsed spaces do not use up the
    // limit.
    if (kept.size() > max) {
        // Leaves room for the ellipsis: with max 5, "abcdefg" becomes "abcd" plus the ellipsis,
        // five in all. A max of 0 must be caught, since max - 1 would wrap to a huge size; the
        // result is then empty.
        kept.resize(max == 0 ? 0 : max - 1);
        if (max > 0) kept.push_back(kEllipsis);
    }
    std::string out;
    out.reserve(kept.size());
    for (const char32_t c : kept)
        encode(c, out);
    return out;
}

// The views refer to string literals, so callers may keep them. No default case is used, and a
// value outside the enumerators ends at the empty view.
std::string_view social_kind_name(SocialKind kind) {
    switch (kind) {
        case SocialKind::friend_request:
            return "friend_request";
        case SocialKind::friend_message:
            return "friend_message";
        case SocialKind::challenge:
            return "challenge";
        case SocialKind::friend_accepted:
            return "friend_accepted";
    }
    return {};
}

// A single news item and a digest share one name, while each social kind has its own. The generic
// last lambda takes the remaining types and returns nullopt, so a type newly added to the variant
// gets no preference name unless it is given a lambda here.
std::optional<std::string_view> preference_kind(const Notification& notification) {
    return std::visit(
        base::Overloaded{
            [](const Achievements&) -> std::optional<std::string_view> { return "achievement"; },
            [](const News&) -> std::optional<std::string_view> { return "news"; },
            [](const NewsDigest&) -> std::optional<std::string_view> { return "news"; },
            [](const Social& social) -> std::optional<std::string_view> {
                return social_kind_name(social.notice.kind);
            },
            [](const auto&) -> std::optional<std::string_view> { return std::nullopt; },
        },
        notification);
}

std::string store_web_domain() {
    std::string_view root = core::build_settings().web_root;
    // Without a scheme the root is used from its first character.
    if (const auto scheme = root.find("://"); scheme != std::string_view::npos)
        root.remove_prefix(scheme + 3);
    return std::string(root.substr(0, root.find('/')));
}

// Unlike preference_kind, this visit has no generic lambda, so each type in the variant needs a
// branch of its own.
NotificationTexts notification_texts(std::string_view code, const Notification& notification) {
    const Lang lang = language_of(code);
    return std::visit(
        base::Overloaded{
            [&](const Installed& n) -> NotificationTexts {
                const std::string name = clean_text(n.name, kNameLimit);
                // A first installation does not mention the version; only an update shows it.
                if (!n.is_update)
                    return {fill(kReadyTitle[lang], {name}), std::string(kReadyBody[lang])};
                return {fill(kUpdatedTitle[lang], {name}),
                        fill(kUpdatedBody[lang], {clean_text(n.version, kVersionLimit)})};
            },
            [&](const UpdateAvailable& n) -> NotificationTexts {
                return {fill(kUpdateTitle[lang], {clean_text(n.name, kNameLimit)}),
                        fill(kUpdateBody[lang], {clean_text(n.version, kVersionLimit)})};
            },
            [&](const Achievements& n) -> NotificationTexts {
                const std::string game = clean_text(n.game, kNameLimit);
                // Only exactly 1 takes the singular rows; a count of 0 would take the plural ones.
                if (n.count == 1)
                    return {std::string(kAchievementTitle[lang]),
                            fill(kAchievementBody[lang], {game})};
                return {fill(kAchievementsTitle[lang], {std::to_string(n.count)}),
                        fill(kAchievementsBody[lang], {game})};
            },
            [&](const News& n) -> NotificationTexts {
                std::string title;
                // The event flag wins: an event tied to a product still gets the general event
                // title, and the product title is not shown.
                if (n.is_event) {
                    title = kEventTitle[lang];
                } else if (n.product_title) {
                    title =
                        fill(kProductNewsTitle[lang], {clean_text(*n.product_title, kNameLimit)});
                } else {
                    title = kNewsTitle[lang];
                }
                return {std::move(title), clean_text(n.title, kNewsTitleLimit)};
            },
            [&](const NewsDigest& n) -> NotificationTexts {
                // The first title stands for one item, so the body counts the rest. The test for 0
                // keeps the unsigned subtraction from wrapping.
                const std::uint64_t others = n.count == 0 ? 0 : n.count - 1;
                const std::string first = clean_text(n.first_title, kDigestTitleLimit);
                // A count of 2 leaves one other and takes the special wording; a count of 5 gives
                // the first title "and 4 more."
                std::string body = others == 1
                                       ? fill(kDigestOneMore[lang], {first})
                                       : fill(kDigestMany[lang], {first, std::to_string(others)});
                return {fill(kDigestTitle[lang], {std::to_string(n.count)}), std::move(body)};
            },
            [&](const LauncherUpdate& n) -> NotificationTexts {
                // The version appears in the title in both cases; the manual flag only decides
                // whether the body names the download site or the one-click update.
                return {fill(kLauncherTitle[lang], {clean_text(n.version, kVersionLimit)}),
                        n.manual ? fill(kLauncherManualBody[lang], {store_web_domain()})
                                 : std::string(kLauncherBody[lang])};
            },
            [&](const Social& n) { return social_texts(n.notice, lang); },
        },
        notification);
}

}  // namespace vestrilo::app
