import { describe, expect, it } from 'vitest';
import { isOne } from './plural';
import { FriendsTexts, NotificationTexts, StoreTexts, UiTexts } from './tables';

describe('isOne', () => {
  it.each([
    ['fr', 0, true],
    ['fr', 1, true],
    ['fr', 1.5, true],
    ['fr', 2, false],
    ['it', 0, false],
    ['it', 1, true],
    ['en', 1.5, false],
    ['de', 2, false],
    ['es', 1, true],
  ] as const)('%s %d singular: %s', (lang, n, one) => {
    expect(isOne(lang, n)).toBe(one);
  });
});

const NNB = '\u202f';

describe('plural forms', () => {
  it.each([
    // French takes the singular for 0 and 1, the others for 1 only.
    ['fr', StoreTexts.fr.results, 0, '0 résultat'],
    ['fr', StoreTexts.fr.results, 1, '1 résultat'],
    ['fr', StoreTexts.fr.results, 2, '2 résultats'],
    ['fr', StoreTexts.fr.players_month, 0, '0 joueur ce mois-ci'],
    ['fr', StoreTexts.fr.players_month, 3, '3 joueurs ce mois-ci'],
    ['fr', StoreTexts.fr.category_games, 0, '0 jeu'],
    ['fr', StoreTexts.fr.category_games, 12, '12 jeux'],
    ['fr', UiTexts.fr.saves_files, 0, '0 fichier'],
    ['fr', UiTexts.fr.collection_count, 0, '0 jeu'],
    ['it', StoreTexts.it.results, 0, '0 risultati'],
    ['it', StoreTexts.it.results, 1, '1 risultato'],
    ['it', StoreTexts.it.players_month, 1, '1 giocatore questo mese'],
    ['it', StoreTexts.it.category_games, 0, '0 giochi'],
    ['en', StoreTexts.en.results, 0, '0 results'],
    ['en', StoreTexts.en.results, 1, '1 result'],
    ['en', StoreTexts.en.category_games, 2, '2 games'],
    ['de', StoreTexts.de.results, 0, '0 Ergebnisse'],
    ['de', StoreTexts.de.results, 1, '1 Ergebnis'],
    ['es', StoreTexts.es.results, 0, '0 resultados'],
    ['es', StoreTexts.es.results, 1, '1 resultado'],
    ['it', UiTexts.it.saves_files, 1, '1 file'],
    ['it', UiTexts.it.saves_files, 3, '3 file'],
    ['en', UiTexts.en.saves_files, 3, '3 files'],
    ['de', UiTexts.de.saves_files, 3, '3 Dateien'],
    ['es', UiTexts.es.saves_files, 1, '1 archivo'],
    ['it', UiTexts.it.collection_count, 1, '1 gioco'],
    ['en', UiTexts.en.collection_count, 0, '0 games'],
    ['it', UiTexts.it.search_count, 0, 'Nessun titolo'],
    ['it', UiTexts.it.search_count, 1, '1 titolo'],
    ['it', UiTexts.it.search_count, 7, '7 titoli'],
    ['en', UiTexts.en.search_count, 0, 'No titles'],
    ['en', UiTexts.en.search_count, 1, '1 title'],
    ['fr', UiTexts.fr.search_count, 0, 'Aucun titre'],
    ['de', UiTexts.de.search_count, 2, '2 Titel'],
    ['es', UiTexts.es.search_count, 0, 'Ningún título'],
    ['en', StoreTexts.en.players_local, 1, '1 on one PC'],
    ['en', StoreTexts.en.players_local, 4, 'Up to 4 on one PC'],
    ['it', FriendsTexts.it.ago_d, 1, 'ieri'],
    ['it', FriendsTexts.it.ago_d, 2, '2 giorni fa'],
    ['en', FriendsTexts.en.ago_min, 0, 'just now'],
    ['en', FriendsTexts.en.ago_min, 59, '59 min ago'],
    ['en', FriendsTexts.en.nav_label, 0, 'Friends'],
    ['en', FriendsTexts.en.nav_label, 3, 'Friends, 3 new'],
    ['it', NotificationTexts.it.open, 0, 'Notifiche'],
    ['it', NotificationTexts.it.open, 2, 'Notifiche, 2 da leggere'],
    ['it', FriendsTexts.it.points, 12345, '12.345 punti'],
    ['en', FriendsTexts.en.points, 12345, '12,345 points'],
    ['fr', FriendsTexts.fr.points, 1, '1 point'],
    ['fr', FriendsTexts.fr.points, 12345, `12${NNB}345 points`],
    ['es', FriendsTexts.es.points, 1, '1 punto'],
  ] as const)('%s: %s of %d', (_, text, n, expected) => {
    expect((text as (n: number) => string)(n)).toBe(expected);
  });

  it.each([
    ['en', NotificationTexts.en.achievement, 1, 'New achievement in Tetra'],
    ['en', NotificationTexts.en.achievement, 3, '3 new achievements in Tetra'],
    ['it', NotificationTexts.it.achievement, 3, '3 nuovi achievement in Tetra'],
    ['fr', NotificationTexts.fr.achievement, 0, 'Nouveau succès dans Tetra'],
    ['de', NotificationTexts.de.achievement, 2, '2 neue Erfolge in Tetra'],
  ] as const)('%s: achievement of (Tetra, %d)', (_, text, n, expected) => {
    expect(text('Tetra', n)).toBe(expected);
  });
});
