/*
 * Checks how a notification becomes a title and a body in five languages, how free text is cleaned
 * and cut before it goes in, which preference kind a notification falls under, and what the
 * store's web domain looks like. The main table pairs each notification with its texts by
 * position, so its order and that of the language list must stay in step. The remaining tests use
 * small local tables for language fallback, quick message codes, length limits and odd characters.
 * They share no state and can run in any order.
 */
#include "vestrilo/app/notification_texts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vestrilo::app {
namespace {

// One notification and its texts in each language, in the order of `kLanguages`.
struct KindCase {
    // Goes into the failure trace, together with the language code.
    const char* name;
    Notification notification;
    // The size is fixed to the number of languages. A row with fewer texts would still compile,
    // its missing ones being value-initialised, and would show up only when the test compares
    // them.
    std::array<NotificationTexts, 5> texts;
};

// The position is the key: index 2 is "de" here and the third text of every row. A new language
// needs a wider array here and in `KindCase`, and a text in the same place of each row.
constexpr std::array<const char*, 5> kLanguages = {"it", "en", "de", "fr", "es"};

// Asked from the code under test and not written out, so the rows that use it check where the
// domain goes in the sentence, not its value. TheWebDomainIsTheBuiltInSiteHost checks its form.
std::string domain() {
    return store_web_domain();
}

// Built at run time because the texts of a launcher update by hand contain the domain. The extra
// braces around the five texts are those of `std::array` and of the plain array inside it.
std::vector<KindCase> kind_cases() {
    const std::string d = domain();
    // Several rows pin a choice between wordings. Achievements are singular for exactly 1, so 0
    // reads as many. A digest says "one more" for exactly 2; any other count shows the count less
    // one, so 3 gives "2 more", while 1 and 0 both give "0 more": the subtraction must not go
    // below zero. For news, the event flag wins over a product, and a missing product gives the
    // general title. A friend's message is looked up by its exact code, so "GG" finds nothing and
    // leaves the body empty.
    return {
        {"installed as an update",
         Installed{"Lanterna", "1.2.0", true},
         {{{"Lanterna aggiornato", "Versione 1.2.0 installata."},
           {"Lanterna updated", "Version 1.2.0 installed."},
           {"Lanterna aktualisiert", "Version 1.2.0 installiert."},
           {"Lanterna mis à jour", "Version 1.2.0 installée."},
           {"Lanterna actualizado", "Versión 1.2.0 instalada."}}}},
        {"installed for the first time",
         Installed{"Lanterna", "1.2.0", false},
         {{{"Lanterna è pronto", "Installazione completata: si gioca dalla libreria."},
           {"Lanterna is ready", "Installation complete: play it from your library."},
           {"Lanterna ist bereit", "Installation abgeschlossen: los geht's in der Bibliothek."},
           {"Lanterna est prêt", "Installation terminée : lancez-le depuis la bibliothèque."},
           {"Lanterna está listo", "Instalación completada: se juega desde la biblioteca."}}}},
        {"update available",
         UpdateAvailable{"Lanterna", "2.0.0"},
         {{{"Aggiornamento per Lanterna",
            "È disponibile la versione 2.0.0: si installa dalla libreria."},
           {"Update for Lanterna", "Version 2.0.0 is available: install it from your library."},
           {"Update für Lanterna", "Version 2.0.0 ist verfügbar: installieren in der Bibliothek."},
           {"Mise à jour pour Lanterna",
            "La version 2.0.0 est disponible : installez-la depuis la bibliothèque."},
           {"Actualización para Lanterna",
            "La versión 2.0.0 está disponible: se instala desde la biblioteca."}}}},
        {"one achievement",
         Achievements{"Lanterna", 1},
         {{{"Achievement sbloccato", "Nuovo achievement in Lanterna."},
           {"Achievement unlocked", "New achievement in Lanterna."},
           {"Erfolg freigeschaltet", "Neuer Erfolg in Lanterna."},
           {"Succès débloqué", "Nouveau succès dans Lanterna."},
           {"Logro desbloqueado", "Nuevo logro en Lanterna."}}}},
        {"three achievements",
         Achievements{"Lanterna", 3},
         {{{"3 achievement sbloccati", "Nuovi achievement in Lanterna."},
           {"3 achievements unlocked", "New achievements in Lanterna."},
           {"3 Erfolge freigeschaltet", "Neue Erfolge in Lanterna."},
           {"3 succès débloqués", "Nouveaux succès dans Lanterna."},
           {"3 logros desbloqueados", "Nuevos logros en Lanterna."}}}},
        {"no achievement counts as many",
         Achievements{"Lanterna", 0},
         {{{"0 achievement sbloccati", "Nuovi achievement in Lanterna."},
           {"0 achievements unlocked", "New achievements in Lanterna."},
           {"0 Erfolge freigeschaltet", "Neue Erfolge in Lanterna."},
           {"0 succès débloqués", "Nouveaux succès dans Lanterna."},
           {"0 logros desbloqueados", "Nuevos logros en Lanterna."}}}},
        {"an event, whatever its product",
         News{"Festa", std::string("Lanterna"), true},
         {{{"Nuovo evento su Vestrilo", "Festa"},
           {"New event on Vestrilo", "Festa"},
           {"Neues Event auf Vestrilo", "Festa"},
           {"Nouvel événement sur Vestrilo", "Festa"},
           {"Nuevo evento en Vestrilo", "Festa"}}}},
        {"news of a product",
         News{"Patch", std::string("Lanterna"), false},
         {{{"Novità per Lanterna", "Patch"},
           {"News for Lanterna", "Patch"},
           {"Neuigkeiten zu Lanterna", "Patch"},
           {"Du nouveau pour Lanterna", "Patch"},
           {"Novedades de Lanterna", "Patch"}}}},
        {"general news",
         News{"Saldi", std::nullopt, false},
         {{{"Novità su Vestrilo", "Saldi"},
           {"News on Vestrilo", "Saldi"},
           {"Neuigkeiten auf Vestrilo", "Saldi"},
           {"Du nouveau sur Vestrilo", "Saldi"},
           {"Novedades en Vestrilo", "Saldi"}}}},
        {"a digest of two: one more",
         NewsDigest{2, "Saldi"},
         {{{"2 novità su Vestrilo", "Saldi e un'altra."},
           {"2 news on Vestrilo", "Saldi and one more."},
           {"2 Neuigkeiten auf Vestrilo", "Saldi und eine weitere."},
           {"2 nouveautés sur Vestrilo", "Saldi et une autre."},
           {"2 novedades en Vestrilo", "Saldi y otra más."}}}},
        {"a digest of three: many",
         NewsDigest{3, "Saldi"},
         {{{"3 novità su Vestrilo", "Saldi e altre 2."},
           {"3 news on Vestrilo", "Saldi and 2 more."},
           {"3 Neuigkeiten auf Vestrilo", "Saldi und 2 weitere."},
           {"3 nouveautés sur Vestrilo", "Saldi et 2 autres."},
           {"3 novedades en Vestrilo", "Saldi y 2 más."}}}},
        {"a digest of one: many with none more",
         NewsDigest{1, "Saldi"},
         {{{"1 novità su Vestrilo", "Saldi e altre 0."},
           {"1 news on Vestrilo", "Saldi and 0 more."},
           {"1 Neuigkeiten auf Vestrilo", "Saldi und 0 weitere."},
           {"1 nouveautés sur Vestrilo", "Saldi et 0 autres."},
           {"1 novedades en Vestrilo", "Saldi y 0 más."}}}},
        {"a digest of none: many with none more",
         NewsDigest{0, "Saldi"},
         {{{"0 novità su Vestrilo", "Saldi e altre 0."},
           {"0 news on Vestrilo", "Saldi and 0 more."},
           {"0 Neuigkeiten auf Vestrilo", "Saldi und 0 weitere."},
           {"0 nouveautés sur Vestrilo", "Saldi et 0 autres."},
           {"0 novedades en Vestrilo", "Saldi y 0 más."}}}},
        {"a launcher update in one click",
         LauncherUpdate{"0.9.0", false},
         {{{"Vestrilo 0.9.0 è disponibile", "Aggiornalo dal launcher: un clic, poi si riavvia."},
           {"Vestrilo 0.9.0 is available",
            "Update it from the launcher: one click, then it restarts."},
           {"Vestrilo 0.9.0 ist verfügbar",
            "Im Launcher aktualisieren: ein Klick, dann startet er neu."},
           {"Vestrilo 0.9.0 est disponible",
            "Mettez-le à jour depuis le launcher : un clic, puis il redémarre."},
           {"Vestrilo 0.9.0 está disponible",
            "Actualízalo desde el launcher: un clic y se reinicia."}}}},
        {"a launcher update by hand",
         LauncherUpdate{"0.9.0", true},
         {{{"Vestrilo 0.9.0 è disponibile", "Scarica il pacchetto nuovo da " + d + "."},
           {"Vestrilo 0.9.0 is available", "Download the new package from " + d + "."},
           {"Vestrilo 0.9.0 ist verfügbar", "Lade das neue Paket von " + d + " herunter."},
           {"Vestrilo 0.9.0 est disponible", "Téléchargez le nouveau paquet sur " + d + "."},
           {"Vestrilo 0.9.0 está disponible", "Descarga el paquete nuevo desde " + d + "."}}}},
        {"a friend request",
         Social{{SocialKind::friend_request, "Mara", ""}},
         {{{"Richiesta di amicizia", "Mara vuole aggiungerti agli amici."},
           {"Friend request", "Mara wants to add you as a friend."},
           {"Freundschaftsanfrage", "Mara möchte dich als Freund hinzufügen."},
           {"Demande d'ami", "Mara veut t'ajouter à ses amis."},
           {"Solicitud de amistad", "Mara quiere añadirte a sus amigos."}}}},
        {"a friend's message",
         Social{{SocialKind::friend_message, "Mara", "play"}},
         {{{"Mara", "Giochiamo?"},
           {"Mara", "Want to play?"},
           {"Mara", "Spielen wir?"},
           {"Mara", "On joue ?"},
           {"Mara", "¿Jugamos?"}}}},
        {"a message whose code differs in case",
         Social{{SocialKind::friend_message, "Mara", "GG"}},
         {{{"Mara", ""}, {"Mara", ""}, {"Mara", ""}, {"Mara", ""}, {"Mara", ""}}}},
        {"a challenge",
         Social{{SocialKind::challenge, "Mara", "Lanterna"}},
         {{{"Mara ti sfida", "Partita di oggi: Lanterna. Vince il punteggio più alto."},
           {"Mara challenges you", "Today's game: Lanterna. The higher score wins."},
           {"Mara fordert dich heraus", "Heutiges Spiel: Lanterna. Die höhere Punktzahl gewinnt."},
           {"Mara te défie", "Partie du jour : Lanterna. Le meilleur score gagne."},
           {"Mara te reta", "Partida de hoy: Lanterna. Gana la puntuación más alta."}}}},
        {"a request accepted",
         Social{{SocialKind::friend_accepted, "Mara", ""}},
         {{{"Richiesta accettata", "Mara ha accettato la tua richiesta d'amicizia."},
           {"Request accepted", "Mara accepted your friend request."},
           {"Anfrage angenommen", "Mara hat deine Freundschaftsanfrage angenommen."},
           {"Demande acceptée", "Mara a accepté ta demande d'ami."},
           {"Solicitud aceptada", "Mara ha aceptado tu solicitud de amistad."}}}},
    };
}

TEST(NotificationTexts, EveryKindInEveryLanguage) {
    for (const auto& c : kind_cases()) {
        // One index walks both the language codes and the texts of the row, which is what ties
        // their orders together.
        for (std::size_t i = 0; i < kLanguages.size(); ++i) {
            SCOPED_TRACE(std::string(c.name) + " / " + kLanguages[i]);
            // Title and body are compared as one value, so a failure prints both.
            EXPECT_EQ(notification_texts(kLanguages[i], c.notification), c.texts[i]);
        }
    }
}

// The code must match exactly. "IT" is not lowered, "it-IT" is not cut down to "it", and "i" is
// not taken as the start of a known code; each falls back to English just as the unsupported "pt"
// and the empty code do.
TEST(NotificationTexts, OtherLanguageCodesGiveEnglish) {
    // The singular wording differs in all five languages, so a fallback to any language but
    // English would be noticed.
    const Notification one = Achievements{"Lanterna", 1};
    for (const char* code : {"EN", "IT", "it-IT", "", "pt", "i"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(notification_texts(code, one),
                  (NotificationTexts{"Achievement unlocked", "New achievement in Lanterna."}));
    }
}

TEST(NotificationTexts, EveryQuickMessageInSpanishAndFrench) {
    struct Case {
        // The code is what the notification carries. The sentence shown is chosen from it in the
        // reader's language, so the sender's language plays no part.
        const char* code;
        const char* es;
        const char* fr;
    };
    // The last two rows are codes that stand for no message: the body is empty, and neither the
    // raw code nor an English sentence is shown in its place. The title still names the friend.
    const Case cases[] = {{"gg", "¡Buena partida!", "Belle partie !"},
                          {"hi", "¡Hola!", "Salut !"},
                          {"play", "¿Jugamos?", "On joue ?"},
                          {"later", "Luego, ahora no puedo", "Plus tard, pas maintenant"},
                          {"thanks", "¡Gracias!", "Merci !"},
                          {"rematch", "¿Revancha?", "Revanche ?"},
                          {"", "", ""},
                          {"ciao", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The name comes with a space before and a tab after it, and the expected title is plain
        // "Mara": names are trimmed on their way into a title.
        const Notification message = Social{{SocialKind::friend_message, " Mara\t", c.code}};
        EXPECT_EQ(notification_texts("es", message), (NotificationTexts{"Mara", c.es}));
        EXPECT_EQ(notification_texts("fr", message), (NotificationTexts{"Mara", c.fr}));
    }
}

// Each input is longer than the limit of the field it goes into. A limit includes the ellipsis, so
// a text cut to 60 keeps 59 characters of its own.
TEST(NotificationTexts, FieldsAreCleanedEachWithItsLimit) {
    // Long enough for both limits that apply to names: 60 for a product's title in an installation
    // or a piece of news, 40 in a social notification.
    const std::string long_name(70, 'n');
    const std::string cut_name = std::string(59, 'n') + "…";
    // Exceeds both the 120 characters allowed to a news title standing alone and the 100 allowed
    // in a digest.
    const std::string long_title(130, 't');
    const std::string cut_title = std::string(119, 't') + "…";
    // Versions have the shortest limit here, 24: 23 digits and the ellipsis.
    const std::string long_version(30, '9');
    const std::string cut_version = std::string(23, '9') + "…";

    // The fields are cut before they are put into the sentence, not the sentence afterwards, so
    // the closing words survive however long the values are.
    EXPECT_EQ(notification_texts("en", Installed{long_name, long_version, true}),
              (NotificationTexts{cut_name + " updated", "Version " + cut_version + " installed."}));
    // The entry's title becomes the body and the product's name goes into the title, each with its
    // own limit: 120 and 60.
    EXPECT_EQ(notification_texts("en", News{long_title, long_name, false}),
              (NotificationTexts{"News for " + cut_name, cut_title}));
    // The same title that kept 119 characters above keeps 99 here, because the digest needs room
    // for the words that follow it.
    EXPECT_EQ(notification_texts("en", NewsDigest{2, long_title}).body,
              std::string(99, 't') + "… and one more.");
    // Both the friend's name and the game's are cut to 40, though the very same string was allowed
    // 60 as a product's title above.
    EXPECT_EQ(
        notification_texts("en", Social{{SocialKind::challenge, long_name, long_name}}),
        (NotificationTexts{std::string(39, 'n') + "… challenges you",
                           "Today's game: " + std::string(39, 'n') + "…. The higher score wins."}));
    // A value that holds the template's own marker is put in as it is, never filled again.
    EXPECT_EQ(notification_texts("en", UpdateAvailable{"{} x", "{}"}),
              (NotificationTexts{"Update for {} x",
                                 "Version {} is available: install it from your library."}));
}

TEST(NotificationTexts, CleanText) {
    struct Case {
        const char* name;
        std::string text;
        // Counts characters, ellipsis included, and is inclusive: 60 letters with a limit of 60
        // stay whole, while 61 become 59 and an ellipsis.
        std::size_t max;
        std::string cleaned;
    };
    // White space is recognised before control characters are dropped. Tab, line feed and U+0085
    // are both, and must turn into a space, whereas the bell and U+0080 vanish without leaving a
    // gap. Runs then shrink to one space and the ends are trimmed, so "  due\t\tparole\n" gives
    // "due parole". Five "è" take ten bytes but count as five, so a limit of 4 leaves three and
    // the ellipsis. In the row with the invalid byte the literal is split because "b" is a
    // hexadecimal digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"spaces, tabs and a line feed", "  due\t\tparole\n", 60, "due parole"},
        {"61 characters with a limit of 60", std::string(61, 'a'), 60, std::string(59, 'a') + "…"},
        {"exactly 60", std::string(60, 'a'), 60, std::string(60, 'a')},
        {"a bell is removed", "Ma\x07ra", 40, "Mara"},
        {"a no-break space becomes a space", "Ma\xC2\xA0ra", 40, "Ma ra"},
        {"a run of no-break spaces becomes one", "Ma\xC2\xA0\xC2\xA0\xC2\xA0ra", 40, "Ma ra"},
        {"other white space", "a\u2003b\u3000c\u2028d\u0085e", 40, "a b c d e"},
        {"C1 controls are removed", "a\u0080b\u009Fc\x7F", 40, "abc"},
        {"characters are counted, not bytes", "èèèèè", 4, "èèè…"},
        {"a cut never splits a character", "日本語のゲーム", 3, "日本…"},
        {"only white space", " \t\n ", 10, ""},
        {"bytes that are not UTF-8",
         "a\xFF"
         "b",
         10, "a\uFFFDb"},
        {"a zero-width space is not white space", "a\u200Bb", 10, "a\u200Bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_text(c.text, c.max), c.cleaned);
    }
}

TEST(NotificationTexts, PreferenceKinds) {
    struct Case {
        const char* name;
        Notification notification;
        // Empty for notifications that belong to no preference kind. A view is enough here, since
        // the expected values are string literals and live as long as the program.
        std::optional<std::string_view> kind;
    };
    // The values are left at their defaults or empty because the kind follows from the
    // notification's type alone, and for `Social` from its own kind field. A single entry and a
    // digest share "news", so one preference covers both.
    const Case cases[] = {
        {"installed", Installed{}, std::nullopt},
        {"update available", UpdateAvailable{}, std::nullopt},
        {"achievements", Achievements{}, "achievement"},
        {"news", News{}, "news"},
        {"digest", NewsDigest{}, "news"},
        {"launcher update", LauncherUpdate{}, std::nullopt},
        {"request", Social{{SocialKind::friend_request, "", ""}}, "friend_request"},
        {"message", Social{{SocialKind::friend_message, "", ""}}, "friend_message"},
        {"challenge", Social{{SocialKind::challenge, "", ""}}, "challenge"},
        {"accepted", Social{{SocialKind::friend_accepted, "", ""}}, "friend_accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals keeps "no kind" apart from an empty name: the first equals only
        // `nullopt`.
        EXPECT_EQ(preference_kind(c.notification), c.kind);
    }
}

// The domain is set bare into a sentence, right before the full stop, so it has to come without a
// scheme, a port or a path. Excluding ':' and '/' rules out all three.
TEST(NotificationTexts, TheWebDomainIsTheBuiltInSiteHost) {
    const std::string d = store_web_domain();
    EXPECT_FALSE(d.empty());
    EXPECT_EQ(d.find('/'), std::string::npos);
    EXPECT_EQ(d.find(':'), std::string::npos);
}

}  // namespace
}  // namespace vestrilo::app
