#pragma once

// Plain note texts of a few hundred characters, as varied as real notes:
// Chinese characters and English words drawn with a Zipf-like skew (a few
// used often, most rarely), the word "the" in most notes, now and then
// "100%" or a name with "_", and a unique number.

#include <QString>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qxbench {

struct NoteVocabulary {
    std::vector<QString> chinese;
    std::vector<QString> english;
    NoteVocabulary()
    {
        for (int i = 0; i < 3000; ++i)
            chinese.push_back(QString(QChar(char16_t(0x4E00 + (i * 7) % 20000))));
        // Words of three to nine letters drawn by the letters' frequency in
        // English text, so their runs of three letters are as varied as a
        // language's.
        static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";
        static const double kWeights[] = {12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8,
                                          2.4,  2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.2, 0.2, 0.1, 0.1};
        std::discrete_distribution<int> letter(std::begin(kWeights), std::end(kWeights));
        std::mt19937 rng(7);
        for (int i = 0; i < 8000; ++i) {
            std::string w;
            const int length = 3 + static_cast<int>(rng() % 7);
            for (int p = 0; p < length; ++p)
                w += kLetters[letter(rng)];
            english.push_back(QString::fromStdString(w));
        }
    }

    static int zipf(std::mt19937& rng, int n)
    {
        // Rank ~ n^u for a uniform u: rank 0 most often, the tail rarely.
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        return std::min(n - 1, static_cast<int>(std::pow(static_cast<double>(n), u)) - 1);
    }

    QString text(int n) const
    {
        std::mt19937 rng(static_cast<unsigned>(n) * 2654435761u);
        QString text;
        const int sentences = 2 + n % 4;
        for (int s = 0; s < sentences; ++s) {
            const int chars = 10 + static_cast<int>(rng() % 20);
            for (int c = 0; c < chars; ++c)
                text += chinese[zipf(rng, static_cast<int>(chinese.size()))];
            text += QStringLiteral("。 ");
            const int words = 6 + static_cast<int>(rng() % 10);
            for (int w = 0; w < words; ++w) {
                QString word = english[zipf(rng, static_cast<int>(english.size()))];
                if (w == 0)
                    word[0] = word[0].toUpper();
                text += word + QLatin1Char(' ');
                if (w == 2 && rng() % 10 != 0)
                    text += QStringLiteral("the ");
            }
            text += QStringLiteral(". ");
        }
        if (n % 211 == 0)
            text += QStringLiteral("Done 100% of it. ");
        if (n % 173 == 0)
            text += QStringLiteral("see file_name_") + QString::number(n % 7) + QLatin1Char(' ');
        return text + QStringLiteral("#") + QString::number(n);
    }
};

} // namespace qxbench
