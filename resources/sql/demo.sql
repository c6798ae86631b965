/* Demo data for a company database made with tavrelo.sql: four branches with their clients,
   suppliers, products, payables and receivables, enough rows for the gauge to move.
   Product codes begin with the digit of the branch that owns them. */

INSERT INTO FILIAIS (CODEMPRESA, RAZAOSOCIAL, FANTASIA, CNPJ, CIDADE, ESTADO, DATACADASTRO, LIMITECREDITO, OBSERVACAO)
VALUES ('00', 'Comercial Velmora Ltda', 'Velmora Matriz', '12.345.678/0001-90', 'Belo Horizonte', 'MG', '2015-03-02', 250000.00, 'Matriz: compras e faturamento centralizados.');
INSERT INTO FILIAIS (CODEMPRESA, RAZAOSOCIAL, FANTASIA, CNPJ, CIDADE, ESTADO, DATACADASTRO, LIMITECREDITO, OBSERVACAO)
VALUES ('01', 'Comercial Velmora Ltda', 'Velmora Contagem', '12.345.678/0002-71', 'Contagem', 'MG', '2017-08-14', 80000.00, NULL);
INSERT INTO FILIAIS (CODEMPRESA, RAZAOSOCIAL, FANTASIA, CNPJ, CIDADE, ESTADO, DATACADASTRO, LIMITECREDITO, OBSERVACAO)
VALUES ('02', 'Comercial Velmora Ltda', 'Velmora Betim', '12.345.678/0003-52', 'Betim', 'MG', '2019-01-21', 65000.00, 'Loja de rua, estoque próprio.');
INSERT INTO FILIAIS (CODEMPRESA, RAZAOSOCIAL, FANTASIA, CNPJ, CIDADE, ESTADO, DATACADASTRO, LIMITECREDITO, OBSERVACAO)
VALUES ('03', 'Comercial Velmora Ltda', 'Velmora Sete Lagoas', '12.345.678/0004-33', 'Sete Lagoas', 'MG', '2021-05-10', 50000.00, NULL);

INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL, CNPJ, CONTATO, PRAZO) VALUES ('000001', '00', 'Distribuidora Horizonte S/A', '21.987.654/0001-10', 'Márcia Tavares', 28);
INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL, CNPJ, CONTATO, PRAZO) VALUES ('000002', '00', 'Atacado Serra Azul Ltda', '33.111.222/0001-05', 'João Pedro', 30);
INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL, CNPJ, CONTATO, PRAZO) VALUES ('000003', '01', 'Embalagens Minas Gerais', '44.222.333/0001-99', 'Sônia', 15);
INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL, CNPJ, CONTATO, PRAZO) VALUES ('000004', '02', 'Laticínios Vale Verde', '55.333.444/0001-80', 'Antônio Brás', 7);
INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL, CNPJ, CONTATO, PRAZO) VALUES ('000005', '03', 'Ferragens Central', '66.444.555/0001-61', NULL, 45);
INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL, CNPJ, CONTATO, PRAZO) VALUES ('000006', '00', 'Transportes Rápido Sul', '77.555.666/0001-42', 'Luíza', 21);

SET TERM ^ ;

/* Clients and their complements: every branch database receives all of them. */
EXECUTE BLOCK AS
  DECLARE I INTEGER = 1;
  DECLARE CODIGO VARCHAR(6);
  DECLARE LOJA CHAR(2);
BEGIN
  WHILE (I <= 1200) DO
  BEGIN
    CODIGO = LPAD(I, 6, '0');
    LOJA = '0' || MOD(I, 4);
    INSERT INTO CLIENTE (CODCLIENTE, CODEMPRESA, NOME, CPFCNPJ, NASCIMENTO, LIMITE, PONTOS, OBS)
    VALUES (:CODIGO, :LOJA,
            CASE MOD(:I, 5) WHEN 0 THEN 'Ana Lúcia Ferreira ' WHEN 1 THEN 'José Antônio Prado ' WHEN 2 THEN 'Mercearia São Jorge '
                           WHEN 3 THEN 'Conceição Araújo ' ELSE 'Padaria Pão de Mel ' END || :CODIGO,
            '000.000.' || SUBSTRING(:CODIGO FROM 4 FOR 3) || '-' || MOD(:I, 97),
            CAST('1960-01-01' AS DATE) + MOD(:I * 37, 15000),
            500 + MOD(:I * 13, 40) * 100,
            MOD(:I * 7, 900),
            CASE WHEN MOD(:I, 10) = 0 THEN 'Cliente com cadastro revisado.' ELSE NULL END);
    INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA, SALDO, ULTIMACOMPRA, VENDEDOR)
    VALUES (:CODIGO, :LOJA, MOD(:I * 29, 5000) / 10.0, CAST('2024-01-01' AS DATE) + MOD(:I, 300),
            CASE MOD(:I, 3) WHEN 0 THEN 'Rita' WHEN 1 THEN 'Caio' ELSE 'Olívia' END);
    I = I + 1;
  END
END^

/* Products of each branch (the code's first digit is the branch's), their complement for that branch,
   and one or two detail rows each. */
EXECUTE BLOCK AS
  DECLARE F INTEGER = 0;
  DECLARE I INTEGER;
  DECLARE CODIGO VARCHAR(8);
BEGIN
  WHILE (F <= 3) DO
  BEGIN
    I = 1;
    WHILE (I <= 150) DO
    BEGIN
      CODIGO = F || LPAD(I, 5, '0');
      INSERT INTO PRODUTO (CODPROD, DESCRICAO, UNIDADE, PRECOVENDA, PESO, CADASTRO, OBS, FOTO)
      VALUES (:CODIGO,
              CASE MOD(:I, 6) WHEN 0 THEN 'Arroz tipo 1 5kg' WHEN 1 THEN 'Feijão carioca 1kg' WHEN 2 THEN 'Café torrado 500g'
                             WHEN 3 THEN 'Açúcar cristal 2kg' WHEN 4 THEN 'Óleo de soja 900ml' ELSE 'Farinha de trigo 1kg' END,
              CASE WHEN MOD(:I, 2) = 0 THEN 'UN' ELSE 'PCT' END,
              3.5 + MOD(:I * 17, 300) / 10.0, MOD(:I, 50) / 10.0 + 0.1,
              CAST('2020-01-01' AS DATE) + MOD(:I * 11, 1400), NULL, NULL);
      INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO, LOCALIZACAO)
      VALUES (:CODIGO, '0' || :F, MOD(:I * 7, 240), 2.0 + MOD(:I * 13, 200) / 10.0, 2.1 + MOD(:I * 13, 200) / 10.0,
              'Corredor ' || CAST(1 + MOD(:I, 12) AS INTEGER));
      INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE, VALOR)
      VALUES (:CODIGO, 1, 'Embalagem padrão', 0);
      IF (MOD(I, 3) = 0) THEN
        INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE, VALOR)
        VALUES (:CODIGO, 2, 'Caixa com 12', 12);
      I = I + 1;
    END
    F = F + 1;
  END
END^

/* Payables and receivables of each branch; situation 1 and 3 are open, 2 is settled. */
EXECUTE BLOCK AS
  DECLARE F INTEGER = 0;
  DECLARE I INTEGER;
BEGIN
  WHILE (F <= 3) DO
  BEGIN
    I = 1;
    WHILE (I <= 120) DO
    BEGIN
      INSERT INTO DOCUPAG (CODEMPRESA, DOCUMENTO, CODFORNEC, VENCIMENTO, VALOR, SITUACAO, HISTORICO)
      VALUES ('0' || :F, 'NF' || LPAD(CAST(:F * 1000 + :I AS INTEGER), 6, '0'), LPAD(CAST(1 + MOD(:I, 6) AS INTEGER), 6, '0'), CAST('2025-01-05' AS DATE) + :I * 3,
              150 + MOD(:I * 31, 4000) + 0.45, 1 + MOD(:I, 3), 'Compra de mercadorias');
      INSERT INTO DOCUREC (CODEMPRESA, DOCUMENTO, CODCLIENTE, VENCIMENTO, VALOR, SITUACAO, HISTORICO)
      VALUES ('0' || :F, 'DP' || LPAD(CAST(:F * 1000 + :I AS INTEGER), 6, '0'), LPAD(CAST(1 + MOD(:I * 7, 1200) AS INTEGER), 6, '0'),
              CAST('2025-01-10' AS DATE) + :I * 2, 40 + MOD(:I * 19, 900) + 0.9, 1 + MOD(:I + :F, 3), 'Venda a prazo');
      I = I + 1;
    END
    F = F + 1;
  END
END^

SET TERM ; ^
