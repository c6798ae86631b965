#pragma once
#include "FrontEnd.h"

#include <QString>

#include <atomic>
#include <mutex>

// A branch's display (its branch label, status label and gauge) as its copying thread last left it,
// for the window's thread to show when that thread stalls in a row, between two of the pictures it
// sends (which it holds to a few a second).
//
// The copying thread keeps it at each row it sends no picture for: the row number and the gauge's
// progress go into atomics, and the texts, under a lock, only when they change (a new table), so a
// row costs a few comparisons and stores. The window's thread reads it (Imagem) when it has seen the
// same row for a while with no picture of it sent.
class TQuadroVivo {
public:
    struct TImagem {
        QString filial, info;
        int maximo = 100;
        int progresso = 0;
    };

    // Before a run, while no copying thread uses it.
    void Reinicia()
    {
        filial_ = prefixo_ = sufixo_ = texto_ = QString();
        numerada_ = false;
        maximo_ = -1;
        numero_ = 0;
        progresso_ = 0;
        linha_ = 0;
        enviada_ = 0;
    }

    // On the copying thread, at a row whose picture is not sent.
    void Guarda(const TLabel& filial, const TLabel& info, const TGauge& barra)
    {
        const QString* prefixo = nullptr;
        const QString* sufixo = nullptr;
        qint64 numero = 0;
        const bool numerada = info.Partes(prefixo, numero, sufixo);
        if (numerada == numerada_ && barra.MaxValue() == maximo_ && Mesmo(filial.Caption(), filial_)
            && (numerada ? Mesmo(*prefixo, prefixo_) && Mesmo(*sufixo, sufixo_) : Mesmo(info.Caption(), texto_))) {
            numero_.store(numero, std::memory_order_relaxed);
            progresso_.store(barra.Progress(), std::memory_order_relaxed);
        } else {
            const std::lock_guard lock(guarda_);
            filial_ = filial.Caption();
            numerada_ = numerada;
            if (numerada) {
                prefixo_ = *prefixo;
                sufixo_ = *sufixo;
                texto_.clear();
            } else {
                texto_ = info.Caption();
            }
            maximo_ = barra.MaxValue();
            numero_.store(numero, std::memory_order_relaxed);
            progresso_.store(barra.Progress(), std::memory_order_relaxed);
        }
        linha_.store(linha_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // On the copying thread, when it sends a picture: the window has it, nothing kept is newer.
    void Enviada() { enviada_.store(linha_.load(std::memory_order_relaxed), std::memory_order_relaxed); }

    // On the window's thread: the row last kept (it grows by one per row kept) and whether a picture
    // of it was sent since.
    quint64 Linha() const { return linha_.load(std::memory_order_acquire); }
    bool Enviou(quint64 linha) const { return enviada_.load(std::memory_order_relaxed) >= linha; }
    TImagem Imagem() const
    {
        const std::lock_guard lock(guarda_);
        TImagem imagem{filial_, {}, maximo_, progresso_.load(std::memory_order_relaxed)};
        imagem.info = numerada_ ? prefixo_ + QString::number(numero_.load(std::memory_order_relaxed)) + sufixo_ : texto_;
        return imagem;
    }

private:
    // The same text, held in the same place (a copy of it, or the same literal): no characters compared.
    static bool Mesmo(const QString& a, const QString& b) { return a.constData() == b.constData() && a.size() == b.size(); }

    mutable std::mutex guarda_;
    // Written on the copying thread under the lock, read there without it (only that thread writes
    // them) and on the window's thread under it.
    QString filial_, prefixo_, sufixo_, texto_;
    bool numerada_ = false;
    int maximo_ = -1;
    std::atomic<qint64> numero_{0};
    std::atomic<int> progresso_{0};
    std::atomic<quint64> linha_{0};
    std::atomic<quint64> enviada_{0};
};
